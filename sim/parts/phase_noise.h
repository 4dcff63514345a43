// Power-law phase noise of a source: its time deviation x(t), seconds, for
// the one-sided spectral density of fractional frequency
//     S_y(f) = h2 f^2 + h1 f + h0 + h_1 / f + h_2 / f^2
// (white PM, flicker PM, white FM, flicker FM, random-walk FM).
//
// x is sampled every kStep and interpolated linearly in between, so that it
// can be asked for at any time at the cost of a table look-up; the samples are
// made in blocks, in order, from the seed alone, so that the value at a time
// never depends on what was asked before. A block already made but no longer
// held is made again from the generator's state saved at its start.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace sim {

struct PowerLaw {
    // Each in the units that make S_y a density per hertz.
    double h2 = 0.0;   // white PM
    double h1 = 0.0;   // flicker PM
    double h0 = 0.0;   // white FM
    double hm1 = 0.0;  // flicker FM
    double hm2 = 0.0;  // random-walk FM
    bool any() const { return h2 != 0.0 || h1 != 0.0 || h0 != 0.0 || hm1 != 0.0 || hm2 != 0.0; }
};

class PhaseNoise {
public:
    static constexpr double kStep = 1e-3;   // sampling interval: the noise extends to 500 Hz
    static constexpr double kRate = 1000.0;  // 1 / kStep
    static constexpr int kBlock = 4096;     // samples made at once
    // Flicker noise as a sum of relaxation processes, three per decade from
    // kLowest (a period of about eleven days) up to the band edge: 1/f in
    // between, the ripple of the sum far below a percent.
    static constexpr double kLowest = 1e-6;
    static constexpr int kPoles = 27;

    PhaseNoise(const PowerLaw& h, uint64_t seed);

    // x at time t, seconds; 0 at and before time 0.
    double at(long double t) const;
    // The n-th sample, x(n kStep); sample(0) is 0.
    double sample(int64_t n) const;
    const PowerLaw& coefficients() const { return h_; }

private:
    struct State {
        std::array<double, kPoles> fpm{};  // flicker PM relaxation terms, seconds
        std::array<double, kPoles> ffm{};  // flicker FM relaxation terms, fractional frequency
        double x_wfm = 0.0, x_ffm = 0.0, x_rw = 0.0, y_rw = 0.0;
    };
    struct Block {
        int64_t index = -1;
        std::vector<double> x;
    };

    double raw(State& s, int64_t n) const;  // the sample n from the state before it; advances the state
    const Block& block(int64_t index) const;

    PowerLaw h_;
    uint64_t seed_;
    double sigma_wpm_ = 0.0, sigma_wfm_ = 0.0, sigma_rw_ = 0.0;
    double sigma_fpm_ = 0.0, sigma_ffm_ = 0.0;  // per relaxation term
    std::array<double, kPoles> decay_{}, drive_{}, spread_{};  // per term: a = exp(-2 pi fc step), w sqrt(1 - a^2), w
    double offset_ = 0.0;                           // raw x at time 0, taken away
    mutable std::vector<State> starts_;             // the state at the start of each block made so far
    mutable std::array<Block, 4> held_;
    mutable int next_slot_ = 0;
    mutable int last_slot_ = 0;
    mutable int64_t step_ = -1;          // the step whose two ends are at hand
    mutable double x0_ = 0.0, x1_ = 0.0;
    mutable double asked_ = -1.0, answered_ = 0.0;  // the last time at() was asked for, as a double, and x there
};

}  // namespace sim
