#pragma once

// Per-sample loops marked with this are also built for AVX-512 and AVX2,
// picked at load time where the processor has them: four and two times the
// width of the baseline SSE2. Under ThreadSanitizer they are built once:
// the loader runs the resolvers that pick a version before the sanitizer's
// run-time is up, and an instrumented resolver crashes there.
#if defined(__SANITIZE_THREAD__)
#define VOCODER_VECTOR_LOOP
#else
#define VOCODER_VECTOR_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))
#endif
