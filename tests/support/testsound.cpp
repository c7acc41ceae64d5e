#include "testsound.h"

bool writeTestSound(
    const std::string& path, const std::vector<float>& interleaved, int channels, int rate, int format)
{
    SF_INFO info {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const auto frames = sf_count_t(interleaved.size()) / channels;
    const bool whole = sf_writef_float(file, interleaved.data(), frames) == frames;
    return sf_close(file) == 0 && whole;
}
