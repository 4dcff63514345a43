#include "phase_noise.h"

#include <cmath>

#include "normal_deviate.h"
#include "splitmix.h"

namespace sim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A standard normal deviate depending only on (seed, stream, n): each part of
// the noise draws from a stream of its own.
double gaussian(uint64_t seed, uint64_t stream, int64_t n)
{
    const uint64_t a = splitmix(splitmix(seed ^ splitmix(stream)) ^ static_cast<uint64_t>(n));
    return normal_deviate(a, splitmix(a));
}

enum Stream : uint64_t { kWpm = 1, kWfm = 2, kRw = 3, kFpm = 100, kFfm = 200, kStart = 300 };

}  // namespace

PhaseNoise::PhaseNoise(const PowerLaw& h, uint64_t seed) : h_(h), seed_(seed)
{
    // White PM: x independent from sample to sample, S_x = h2 / (4 pi^2) up to
    // 1 / (2 kStep). White FM: the frequency of each step independent, S_y = h0
    // over the same band. Random-walk FM: the frequency a random walk whose
    // spectrum is h_2 / f^2.
    sigma_wpm_ = std::sqrt(h.h2 / (8.0 * kPi * kPi * kStep));
    sigma_wfm_ = std::sqrt(h.h0 * kStep / 2.0);
    sigma_rw_ = std::sqrt(2.0 * kPi * kPi * h.hm2 * kStep);
    // A relaxation process of corner fc and variance v has the one-sided
    // density 2 v / (pi fc (1 + (f / fc)^2)); corners spaced by the ratio r,
    // each of variance A ln r, add up to A / f between the outer corners.
    const double ratio = std::pow(10.0, 1.0 / 3.0);
    const double per_term = std::log(ratio);
    sigma_fpm_ = std::sqrt(h.h1 / (4.0 * kPi * kPi) * per_term);
    sigma_ffm_ = std::sqrt(h.hm1 * per_term);
    for (int k = 0; k < kPoles; ++k) {
        const double fc = kLowest * std::pow(ratio, k);
        decay_[k] = std::exp(-2.0 * kPi * fc * kStep);
        // The sum stands for an integral over the corners: its end terms
        // count half (the top one at the band edge, where the aliased tails of
        // the others make up the rest).
        const double weight = k == 0 || k == kPoles - 1 ? std::sqrt(0.5) : 1.0;
        drive_[k] = weight * std::sqrt(1.0 - decay_[k] * decay_[k]);
        spread_[k] = weight;
    }
    // The flicker terms start from their stationary spread.
    State first;
    for (int k = 0; k < kPoles; ++k) {
        if (h.h1 > 0.0) {
            first.fpm[k] = spread_[k] * sigma_fpm_ * gaussian(seed_, kStart, k);
        }
        if (h.hm1 > 0.0) {
            first.ffm[k] = spread_[k] * sigma_ffm_ * gaussian(seed_, kStart, kPoles + k);
        }
    }
    starts_.push_back(first);
    State probe = first;
    offset_ = raw(probe, 0);
}

double PhaseNoise::raw(State& s, int64_t n) const
{
    double x = s.x_wfm + s.x_ffm + s.x_rw;
    double y_ffm = 0.0;
    if (h_.h2 > 0.0) {
        x += sigma_wpm_ * gaussian(seed_, kWpm, n);
    }
    if (h_.h1 > 0.0) {
        for (int k = 0; k < kPoles; ++k) {
            x += s.fpm[k];
            s.fpm[k] = decay_[k] * s.fpm[k] + drive_[k] * sigma_fpm_ * gaussian(seed_, kFpm + k, n);
        }
    }
    if (h_.hm1 > 0.0) {
        for (int k = 0; k < kPoles; ++k) {
            y_ffm += s.ffm[k];
            s.ffm[k] = decay_[k] * s.ffm[k] + drive_[k] * sigma_ffm_ * gaussian(seed_, kFfm + k, n);
        }
        s.x_ffm += y_ffm * kStep;
    }
    if (h_.h0 > 0.0) {
        s.x_wfm += sigma_wfm_ * gaussian(seed_, kWfm, n);
    }
    if (h_.hm2 > 0.0) {
        s.x_rw += s.y_rw * kStep;
        s.y_rw += sigma_rw_ * gaussian(seed_, kRw, n);
    }
    return x;
}

const PhaseNoise::Block& PhaseNoise::block(int64_t index) const
{
    if (held_[last_slot_].index == index) {
        return held_[last_slot_];
    }
    for (int i = 0; i < static_cast<int>(held_.size()); ++i) {
        if (held_[i].index == index) {
            last_slot_ = i;
            return held_[i];
        }
    }
    // Make every block up to this one whose start is not known yet, in order.
    int64_t from = index < static_cast<int64_t>(starts_.size()) ? index : static_cast<int64_t>(starts_.size()) - 1;
    Block& b = held_[next_slot_];
    last_slot_ = next_slot_;
    next_slot_ = (next_slot_ + 1) % static_cast<int>(held_.size());
    b.x.resize(kBlock);
    for (int64_t i = from; i <= index; ++i) {
        State s = starts_[static_cast<std::size_t>(i)];
        for (int j = 0; j < kBlock; ++j) {
            b.x[j] = raw(s, i * kBlock + j) - offset_;
        }
        if (i + 1 == static_cast<int64_t>(starts_.size())) {
            starts_.push_back(s);
        }
    }
    b.index = index;
    return b;
}

double PhaseNoise::sample(int64_t n) const
{
    if (n <= 0) {
        return 0.0;
    }
    return block(n / kBlock).x[static_cast<std::size_t>(n % kBlock)];
}

double PhaseNoise::at(long double t) const
{
    if (!(t > 0.0L)) {
        return 0.0;
    }
    // Double precision places t within 1e-13 of a step: x moves by far less
    // than a unit of t's last place in that. So x depends on t only through
    // its double, and the edge searches, which step t by units of its long
    // double's last place, mostly ask for the same double again.
    const double seconds = static_cast<double>(t);
    if (seconds == asked_) {
        return answered_;
    }
    asked_ = seconds;
    const double steps = seconds * kRate;
    const int64_t n = static_cast<int64_t>(steps);
    const double frac = steps - static_cast<double>(n);
    if (n != step_) {
        // Asked about the same step a million times a second: the pair is kept.
        step_ = n;
        x0_ = sample(n);
        x1_ = sample(n + 1);
    }
    answered_ = x0_ + (x1_ - x0_) * frac;
    return answered_;
}

}  // namespace sim
