#pragma once

// How long a test waits for what a real process or the event loop should
// bring about (a file, a state, an exit): ample on a loaded machine or under
// the sanitizers, and reached only when the test fails.
inline constexpr int kWaitMs = 10000;
