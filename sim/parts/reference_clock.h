// The board's 10 MHz crystal as it really is: off by a fraction, ageing, and
// with power-law phase noise. Every board clock is derived from it (PLL1, the
// 240 MHz timer clock, the USART's kernel clock), so the simulation keeps its
// virtual time as the crystal's own time: in it every derived clock stays
// exactly nominal and the models keep their whole-Hz tick arithmetic. The
// crystal's error then shows where it is observable, in how the outside world
// runs against it: the input seen at board time tau is the true input at
//     t = tau - x_ref(tau),
// where x_ref is the crystal's time error,
//     x_ref(tau) = y0 tau + a tau^2 / 2 + x_noise(tau)
// (y0 its fractional offset, a its ageing per second, x_noise its phase noise).
// A crystal that runs fast thus makes the input look slow, as it does on the
// bench. The internal oscillator is a separate source with its own error; it
// clocks the board only without the crystal, and then virtual time is the
// true time (there is no crystal to be off).
#pragma once
#include <cstdint>
#include <memory>

#include "phase_noise.h"

namespace sim {

struct Reference {
    double ppm = 0.0;                 // frequency offset at time 0, parts per million (fast > 0)
    double ageing_ppm_per_day = 0.0;  // linear drift of that offset
    PowerLaw noise;                   // its phase noise
    bool any() const { return ppm != 0.0 || ageing_ppm_per_day != 0.0 || noise.any(); }
};

// Beyond these the part is not a 10 MHz crystal that is off but a broken one;
// within them the world's time in board time stays strictly increasing for
// centuries of virtual time.
constexpr double kMaxReferencePpm = 1000.0;
constexpr double kMaxReferenceAgeingPpmPerDay = 10.0;

class ReferenceClock {
public:
    // The noise is drawn from a stream of its own derived from `seed`, so that a
    // reference and an input given the same seed and coefficients never share it.
    ReferenceClock(const Reference& ref, uint64_t seed);

    // x_ref at board time tau (seconds); 0 at and before time 0.
    long double error_at(long double tau) const;
    bool noisy() const { return noise_ != nullptr; }
    // Without noise or ageing the error is rate() * tau, with one rounding.
    bool constant_rate() const { return noise_ == nullptr && ageing_ == 0.0L; }
    long double rate() const { return rate_; }

private:
    long double rate_;   // y0
    long double ageing_; // a, per second
    std::unique_ptr<const PhaseNoise> noise_;
};

}  // namespace sim
