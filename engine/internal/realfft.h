#pragma once

#include <complex>
#include <cstddef>
#include <fftw3.h>
#include <memory>
#include <type_traits>

namespace vocoder {

struct FftwDeleter {
    void operator()(void* memory) const { fftwf_free(memory); }
};

// Zero-filled memory from FFTW's allocator. Every buffer handed to RealFft must
// come from here, so that it has the alignment the plans were made for.
template <typename T> using FftwBuffer = std::unique_ptr<T[], FftwDeleter>;

FftwBuffer<float> allocateSignal(std::size_t count);
FftwBuffer<std::complex<float>> allocateSpectrum(std::size_t count);

// Forward and inverse real transforms of one size, planned once.
//
// forward(): `size` samples to size / 2 + 1 bins; it leaves the signal intact.
// inverse(): bins back to samples, scaled by `size` (unnormalised, as FFTW does);
// it overwrites the spectrum it reads.
// Plans may be made and destroyed on any thread, beside any other FFTW user in
// the process (FFTW's planner is made thread-safe before our first plan);
// forward() and inverse() may run on several threads at once.
class RealFft {
public:
    explicit RealFft(int size);

    int size() const { return size_; }
    int binCount() const { return size_ / 2 + 1; }

    void forward(float* signal, std::complex<float>* spectrum) const;
    void inverse(std::complex<float>* spectrum, float* signal) const;

private:
    struct PlanDeleter {
        void operator()(fftwf_plan plan) const;
    };
    using Plan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, PlanDeleter>;

    int size_;
    Plan forward_;
    Plan inverse_;
};

} // namespace vocoder
