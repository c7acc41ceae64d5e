#include "engine/internal/realfft.h"

#include <cstring>
#include <mutex>
#include <new>

namespace vocoder {

namespace {

// FFTW has one planner per process, shared with the host and with every other
// FFTW user in it (an analyser, another plugin), and it is not thread-safe
// unless told. Told once, before our first plan, it takes a lock of its own
// around every plan made or destroyed in the process, theirs included; a lock
// of ours would cover only our own plans, so there is none.
void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, fftwf_make_planner_thread_safe);
}

// FFTW_ESTIMATE, not FFTW_MEASURE: on this kind of machine measuring takes
// 0.1 to 0.75 s per size, and the plans it finds are no faster at the chunk
// lengths people use (1.46 us per transform pair at 1024 either way), so a
// whole run of a minute of sound would spend most of its time planning.
constexpr unsigned kPlannerFlags = FFTW_ESTIMATE;

template <typename T> FftwBuffer<T> allocateZeroed(std::size_t count)
{
    void* memory = fftwf_malloc(count * sizeof(T));
    if (!memory)
        throw std::bad_alloc();
    std::memset(memory, 0, count * sizeof(T));
    return FftwBuffer<T>(static_cast<T*>(memory));
}

fftwf_complex* asFftw(std::complex<float>* bins)
{
    return reinterpret_cast<fftwf_complex*>(bins);
}

} // namespace

FftwBuffer<float> allocateSignal(std::size_t count)
{
    return allocateZeroed<float>(count);
}

FftwBuffer<std::complex<float>> allocateSpectrum(std::size_t count)
{
    return allocateZeroed<std::complex<float>>(count);
}

void RealFft::PlanDeleter::operator()(fftwf_plan plan) const
{
    fftwf_destroy_plan(plan);
}

RealFft::RealFft(int size)
    : size_(size)
{
    auto signal = allocateSignal(size);
    auto spectrum = allocateSpectrum(binCount());
    makePlannerThreadSafe();
    forward_.reset(fftwf_plan_dft_r2c_1d(size, signal.get(), asFftw(spectrum.get()), kPlannerFlags));
    inverse_.reset(fftwf_plan_dft_c2r_1d(size, asFftw(spectrum.get()), signal.get(), kPlannerFlags));
    if (!forward_ || !inverse_)
        throw std::bad_alloc();
}

void RealFft::forward(float* signal, std::complex<float>* spectrum) const
{
    fftwf_execute_dft_r2c(forward_.get(), signal, asFftw(spectrum));
}

void RealFft::inverse(std::complex<float>* spectrum, float* signal) const
{
    fftwf_execute_dft_c2r(inverse_.get(), asFftw(spectrum), signal);
}

} // namespace vocoder
