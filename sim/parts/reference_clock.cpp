#include "reference_clock.h"

#include "splitmix.h"

namespace sim {

namespace {

constexpr long double kSecondsPerDay = 86400.0L;

uint64_t own_stream(uint64_t seed)
{
    return splitmix(seed ^ 0x7265666572656E63ULL);
}

}  // namespace

ReferenceClock::ReferenceClock(const Reference& ref, uint64_t seed)
    // A crystal fast by y ticks tau = (1 + y) t: x_ref = tau y / (1 + y), so
    // that a calibration of y makes the reading exact, not exact to y^2.
    : rate_(static_cast<long double>(ref.ppm) * 1e-6L / (1.0L + static_cast<long double>(ref.ppm) * 1e-6L)),
      ageing_(static_cast<long double>(ref.ageing_ppm_per_day) * 1e-6L / kSecondsPerDay),
      noise_(ref.noise.any() ? std::make_unique<const PhaseNoise>(ref.noise, own_stream(seed)) : nullptr)
{
}

long double ReferenceClock::error_at(long double tau) const
{
    if (!(tau > 0.0L)) {
        return 0.0L;
    }
    long double x = rate_ * tau + 0.5L * ageing_ * tau * tau;
    if (noise_) {
        x += static_cast<long double>(noise_->at(tau));
    }
    return x;
}

}  // namespace sim
