#include "engine/internal/shapingglide.h"

#include <cmath>

namespace vocoder {

namespace {

// Shaping values glide to new ones with this time constant, so that moving a
// control does not click.
constexpr double kShapingGlideSeconds = 0.03;

} // namespace

ShapingGlide::ShapingGlide(const Shaping& shaping, double frameSeconds)
    : now_(shaping)
    , wanted_(shaping)
    , frameSeconds_(frameSeconds)
{ }

// Each value moves a share of the way to the one asked for every frame: band
// edges on a log scale, the rest as they are; close enough, it is there.
void ShapingGlide::step()
{
    const double step = -std::expm1(-frameSeconds_ / kShapingGlideSeconds);
    const auto glide = [step](double& value, double target, double closeEnough) {
        value += (target - value) * step;
        if (std::abs(target - value) <= closeEnough)
            value = target;
    };
    const auto glideOnLogScale = [step](double& value, double target) {
        value *= std::pow(target / value, step);
        if (std::abs(std::log(target / value)) <= 1e-4)
            value = target;
    };
    glide(now_.sibilance, wanted_.sibilance, 1e-4);
    glide(now_.attackMs, wanted_.attackMs, 1e-3);
    glide(now_.releaseMs, wanted_.releaseMs, 1e-3);
    glideOnLogScale(now_.lowestBandHz, wanted_.lowestBandHz);
    glideOnLogScale(now_.highestBandHz, wanted_.highestBandHz);
    glide(now_.sharpness, wanted_.sharpness, 1e-4);
    glide(now_.tiltDbPerOctave, wanted_.tiltDbPerOctave, 1e-3);
    glide(now_.formantSemitones, wanted_.formantSemitones, 1e-3);
}

} // namespace vocoder
