// The counter's input signal on PE5: a 50 % square wave with a frequency, a
// start phase, Gaussian period jitter, a linear drift, steps of frequency,
// power-law phase noise, gaps, and lost and spurious edges, seen against the board's crystal (see reference_clock.h): times
// here are board time, and gaps are given in it. Its edges are
// never scheduled one by one: the number of edges up to a time, and the next
// edge after it, are computed, so a 100 MHz input costs no more than 1 Hz.
#pragma once
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "gpio.h"
#include "input_faults.h"
#include "phase_noise.h"
#include "reference_clock.h"
#include "sim_time.h"
#include "whole_divider.h"

namespace sim {

class InputSignal : public PinSource {
public:
    // Edges are looked for up to this virtual time; later ones count as never.
    static constexpr double kHorizonSeconds = 100000.0;

    struct Params {
        double frequency = 10e6;      // Hz at time 0; 0 = no signal
        double phase = 0.0;           // cycles at time 0 (an edge wherever the phase is whole)
        double jitter = 0.0;          // rms period jitter, seconds
        double drift = 0.0;           // Hz per second
        std::vector<std::pair<double, double>> gaps;  // [from, to) seconds without edges (line low)
        uint64_t seed = 1;            // of the jitter, the phase noise and the disturbances
    };
    // What changes the signal on its way: steps of its frequency, and edges
    // lost or added (input_faults.h); none by default.
    struct Disturbances {
        // (time, Hz), times increasing: the frequency from then on, the
        // phase running on; the drift goes on from each new frequency. The
        // time is the input's own, board time when the crystal is exact.
        std::vector<std::pair<double, double>> steps;
        double miss = 0.0;        // probability that a rising edge is lost
        double extra_rate = 0.0;  // spurious rising edges per second
    };

    // A steady signal's frequency is given by --freq; below this, stepped or
    // drifting, the model calls it stopped.
    static constexpr double kMinFrequency = 1.0 / kHorizonSeconds;

    InputSignal() { prepare(); }
    explicit InputSignal(Params params) : p_(std::move(params)) { prepare(); }
    void set(Params params)
    {
        p_ = std::move(params);
        prepare();
    }
    const Params& params() const { return p_; }
    // Power-law phase noise from the seed of the parameters; none by default.
    // It stays as set when the parameters change.
    void set_noise(const PowerLaw& h)
    {
        noise_h_ = h;
        prepare();
    }
    const PowerLaw& noise() const { return noise_h_; }
    // The board's crystal that the signal is seen against (its noise from the
    // parameters' seed, in a stream of its own); exact by default. It stays as
    // set when the parameters change.
    void set_reference(const Reference& ref)
    {
        ref_config_ = ref;
        prepare();
    }
    const Reference& reference() const { return ref_config_; }
    // The disturbances, from the parameters' seed; they stay as set when the
    // parameters change.
    void set_disturbances(Disturbances d)
    {
        disturbances_ = std::move(d);
        prepare();
    }
    const Disturbances& disturbances() const { return disturbances_; }

    bool level_at(Time t) const override;

    // Rising edges at times in (0, t], seconds.
    uint64_t edges_until(long double t) const;
    // The first rising edge after t, seconds; infinity if there is none.
    long double next_edge_after(long double t) const
    {
        if (plain_) {
            // The general path's steady case, without its loop (asked at every strobe).
            const double ts = std::max(static_cast<double>(t), 0.0);
            const int64_t m = std::max(first_edge_, floor_of(p_.phase + p_.frequency * ts) + 1);
            return (static_cast<double>(m) - p_.phase) / p_.frequency;
        }
        return next_edge_after_in_general(t);
    }
    // next_edge_after(now / 1 s) for a time in picoseconds, as the double it
    // is, where that is certain without the long double quotient (the strobe's
    // case): a steady signal without noise, a crystal error or gaps, a time
    // below 2^53 ps (2.5 hours) and a phase not within rounding of a whole
    // cycle. False elsewhere: then ask next_edge_after.
    bool next_edge_after_certain(Time now, double& edge) const
    {
        if (!plain_ || !(p_.frequency > 0.0) || now >= kExactInDouble) {
            return false;
        }
        int64_t m;
        if (!certain_phase_floor(p_.frequency, static_cast<double>(static_cast<int64_t>(now)) * 1e-12, m)) {
            return false;
        }
        m = std::max(first_edge_, m + 1);
        edge = (static_cast<double>(m) - p_.phase) / p_.frequency;
        return std::isfinite(edge);
    }
    // The strobe's time for a time in picoseconds and a delay: the whole
    // picosecond that round(next_edge_after(now / 1 s) * 1e12 + delay)
    // gives in long double (halves away from zero), in the cases of
    // next_edge_after_certain, without the quotient or the long double
    // steps: the edge's picoseconds from a multiply by the period in
    // picoseconds, rounded once more. That sum and the long double one are
    // both within a few roundings of the exact value; their difference is
    // below 5.01 * 2^-53 of the sum, the slack is 2^-50 of it. Certain where
    // the sum is farther than the slack from a half picosecond, below 2^52
    // ps; for an edge on a whole picosecond that holds up to 2^49 ps (9
    // minutes). False elsewhere: then take next_edge_after_certain.
    bool next_edge_picoseconds_certain(Time now, Time delay, Time& out) const
    {
        return whole_edge_picoseconds(now, delay, out) || edge_picoseconds_in_doubles(now, delay, out);
    }

private:
    // The two ways of next_edge_picoseconds_certain: the whole one inline
    // (the strobe's, at every request), the doubles' out of line.
    __attribute__((always_inline)) bool whole_edge_picoseconds(Time now, Time delay, Time& out) const
    {
        if (whole_period_ps_ != 0 && now < kWholeRange && delay < kWholeRange) {
            // A period of whole picoseconds and the phase 0 (whole_period_ps_):
            // edge m is at m * period exactly, and the sum below is then
            // exact too. Farther than the margin (2^-47 of now, where the
            // doubles need 2^-48) from an edge, the phase in doubles is clear
            // of its slack and rounding: it finds the same edge, and its sum
            // is this one.
            uint64_t r;
            const uint64_t q = whole_period_.quotient(now, r);
            const uint64_t margin = (now >> 47) + 1;
            if (r >= margin && whole_period_ps_ - r >= margin) {
                const uint64_t sum = (q + 1) * whole_period_ps_ + delay;  // the first edge is edge 1
                if (sum < kWholeRange) {
                    out = sum;
                    return true;
                }
            }
        }
        return false;
    }
    __attribute__((noinline)) bool edge_picoseconds_in_doubles(Time now, Time delay, Time& out) const
    {
        if (!plain_ || !(p_.frequency > 0.0) || now >= kExactInDouble || delay >= kExactInDouble) {
            return false;
        }
        int64_t m;
        if (!certain_phase_floor(p_.frequency, static_cast<double>(static_cast<int64_t>(now)) * 1e-12, m)) {
            return false;
        }
        m = std::max(first_edge_, m + 1);
        const double cycles = static_cast<double>(m) - p_.phase;
        const double sum = cycles * picoseconds_per_cycle_ + static_cast<double>(static_cast<int64_t>(delay));
        if (!(sum > 0.0 && sum < 4503599627370496.0)) {
            return false;
        }
        const int64_t whole = static_cast<int64_t>(sum);   // positive: the floor
        const double fraction = sum - static_cast<double>(whole);  // exact below 2^52
        if (!(std::fabs(fraction - 0.5) > 0x1p-50 * sum)) {
            return false;
        }
        out = static_cast<Time>(whole) + (fraction > 0.5 ? 1 : 0);
        return true;
    }

public:
    // For a steady signal without gaps seen against a crystal that is off by
    // a constant rate (no ageing, no noise): the whole picosecond that
    // round(next_edge_after(t) * 1e12 + delay) gives in long double, where
    // a bound on the roundings shows it (input_signal.cpp); false elsewhere,
    // or where the edge is not clear of t. The strobe's case with such a
    // crystal, without the search for the edge.
    bool offset_edge_picoseconds(long double t, Time delay, Time& out) const;

    // What a timer input sampled at `fclk` sees: the rising edges detected at
    // kernel ticks 1..k (a high sample following a low one). Up to fclk / 2 that
    // is every edge; faster inputs alias, as on the device.
    uint64_t detected_until_tick(uint64_t k, uint64_t fclk) const
    {
        uint64_t m;
        if (edges_by_tick_certain(k, fclk, m)) {
            return m;
        }
        uint64_t n;
        if (whole_frequency_ != 0 && 2 * whole_frequency_ < fclk && k != 0 && k < kExactInDouble &&
            !__builtin_mul_overflow(k, whole_frequency_, &n)) {
            // A frequency of whole hertz and the phase 0 (a plain signal): the
            // phase at tick k is n / fclk cycles exactly. Farther than the
            // margin (2^-47 of n, where 2^-48 is needed) from a whole cycle, the doubles' path
            // is clear of its slack and rounding and finds the same floor.
            // Inline: asked at every capture.
            if (fclk != clock_divider_.divisor()) {
                renew_clock_dividers(fclk);
            }
            uint64_t r;
            const uint64_t m = clock_divider_.quotient(n, r);
            const uint64_t margin = (n >> 47) + 1;
            if (r >= margin && fclk - r >= margin) {
                return m;  // edges 1 to m: the first edge is edge 1
            }
        }
        return detected_until_tick_otherwise(k, fclk);
    }

    // detected_until_tick's steady case where the kernel clock is a whole
    // number d of the input's periods (240 MHz and 10 MHz: 24 ticks an
    // edge), known from an earlier count at that clock: n / fclk in
    // detected_until_tick is k / d exactly and the remainder (k mod d)
    // times the frequency, clear of the margin (below the frequency while
    // k < 2^47) unless it is 0. The edges from the tick count alone, without
    // the product; false elsewhere (then ask detected_until_tick).
    bool edges_by_tick_certain(uint64_t k, uint64_t fclk, uint64_t& edges) const
    {
        if (fclk == edge_clock_ && k < edge_ticks_below_) {
            uint64_t r;
            const uint64_t m = ticks_per_edge_.quotient(k, r);
            if (r != 0) {
                edges = m;
                return true;
            }
        }
        return false;
    }

private:
    // clock_divider_ for a new kernel clock, and the ticks an edge where
    // that clock is a whole multiple of the frequency (more than twice it).
    __attribute__((noinline)) void renew_clock_dividers(uint64_t fclk) const;
    __attribute__((noinline)) uint64_t detected_until_tick_otherwise(uint64_t k, uint64_t fclk) const
    {
        if (plain_ && 2.0 * p_.frequency < static_cast<double>(fclk)) {
            // The general path's steady case, without its calls.
            if (k != 0 && k < kExactInDouble) {
                if (fclk != reciprocal_of_) {
                    reciprocal_of_ = fclk;
                    reciprocal_ = 1.0 / static_cast<double>(fclk);
                }
                int64_t m;
                // Through int64_t: one conversion, where uint64_t takes a branch.
                if (certain_phase_floor(p_.frequency, static_cast<double>(static_cast<int64_t>(k)) * reciprocal_, m)) {
                    return m >= first_edge_ ? static_cast<uint64_t>(m - first_edge_ + 1) : 0;
                }
            }
            const long double t = static_cast<long double>(k) / static_cast<long double>(fclk);
            if (t <= 0.0L) {
                return 0;
            }
            const int64_t m = floor_of(p_.phase + p_.frequency * static_cast<double>(t));
            return m >= first_edge_ ? static_cast<uint64_t>(m - first_edge_ + 1) : 0;
        }
        if (offset_only_ && 2.0 * p_.frequency < static_cast<double>(fclk) && k != 0 && k < kExactInDouble) {
            // The same with a crystal off by a constant rate: the frequency
            // in board time is frequency * (1 - rate).
            if (fclk != reciprocal_of_) {
                reciprocal_of_ = fclk;
                reciprocal_ = 1.0 / static_cast<double>(fclk);
            }
            int64_t m;
            if (certain_phase_floor(offset_frequency_, static_cast<double>(static_cast<int64_t>(k)) * reciprocal_, m)) {
                return m >= first_edge_ ? static_cast<uint64_t>(m - first_edge_ + 1) : 0;
            }
        }
        return detected_until_tick_in_general(k, fclk);
    }

public:
    // The kernel tick at which the s-th edge is detected, or UINT64_MAX.
    uint64_t detection_tick_of(uint64_t s, uint64_t fclk) const;
    // With phase noise, the noise far ahead is not made just to answer when an
    // edge far ahead comes: this gives the detection tick if it is at most
    // `reach` ticks after `from`, and otherwise from + reach, where the count
    // has surely not reached s yet (ask again then).
    bool noisy() const { return noise_ != nullptr || (ref_ && ref_->noisy()); }
    uint64_t detection_tick_within(uint64_t s, uint64_t fclk, uint64_t from, uint64_t reach) const;

private:
    // The first tick in (lo, hi] by which s edges are detected, knowing that
    // by lo fewer are and by hi enough.
    uint64_t first_detecting(uint64_t s, uint64_t lo, uint64_t hi, uint64_t fclk) const;
    void prepare();
    long double next_edge_after_in_general(long double t) const;
    long double next_kept_edge_after(long double t) const;  // without the spurious edges
    // The line without its spurious glitches: high for the first half of each
    // cycle whose edge is kept, outside the gaps.
    bool kept_level_at(long double t) const;
    static bool kept_level_of(const void* signal, long double t)
    {
        return static_cast<const InputSignal*>(signal)->kept_level_at(t);
    }
    // The edges numbered first_edge() .. m that are kept, of n.
    uint64_t kept_of(uint64_t n, int64_t m) const { return lost_ ? n - lost_->lost_through(m) : n; }
    uint64_t detected_until_tick_in_general(uint64_t k, uint64_t fclk) const;
    static int64_t floor_of(double x)
    {
        const int64_t i = static_cast<int64_t>(x);
        return static_cast<double>(i) > x ? i - 1 : i;
    }
    static constexpr uint64_t kExactInDouble = 1ULL << 53;  // every integer below converts exactly
    // floor(phase + frequency * d), the steady phase's whole cycles at d
    // seconds, where d comes from a multiply by a rounded reciprocal instead
    // of the long double quotient that the general path rounds to double.
    // The one is within a relative 2.01 * 2^-53 of the true time, the other
    // within 1.01 * 2^-53; with the roundings of the product and the sum
    // the two phases differ by less than 8 * 2^-53 * (|frequency * d| +
    // |phase|), and the slack is twice that. The floor is certain where the
    // phase is farther than the slack from a whole number. False where it
    // is not, and for a phase of 2^52 or more. With a crystal off by a
    // constant rate the frequency is the one in board time, rounded to
    // double (2^-53 more), and the general path's long double phase is
    // within 2^-64 * (3 |frequency * d| + |phase|) of the exact one: the
    // difference stays below 7 * 2^-53 * (...), within the same slack.
    bool certain_phase_floor(double frequency, double d, int64_t& m) const
    {
        const double product = frequency * d;
        const double x = p_.phase + product;
        if (!(std::fabs(x) < 4503599627370496.0)) {
            return false;
        }
        const int64_t whole = floor_of(x);
        const double fraction = x - static_cast<double>(whole);  // exact below 2^52
        const double slack = 0x1p-49 * (std::fabs(product) + std::fabs(p_.phase));
        if (!(fraction > slack && 1.0 - fraction > slack)) {
            return false;
        }
        m = whole;
        return true;
    }
    long double phase_at(long double t) const;
    long double ideal_time_of(long double phase) const;  // infinity if never reached
    long double edge_time(int64_t m) const;              // edge at whole phase m, with its jitter
    // More than an edge's distance from its ideal time: its jitter's reach
    // and the rounding of the sum, with room to spare.
    long double jitter_slack(long double ideal) const { return jitter_reach_ + std::fabs(ideal) * 1e-17L; }
    // Edge m's ideal time in a cheaper form than ideal_time_of's, and the
    // jitter's slack widened by a bound on their distance; false where there
    // is no such bound. The searches settle an edge by these where they
    // decide, and ask ideal_time_of where they do not; either way the edge
    // is settled by where its jitter can take it, so the answers are the same.
    bool rough_ideal_time(int64_t m, long double& ideal, long double& slack) const
    {
        if (segments_.size() > 1) {
            return false;  // steps: ideal_time_of finds the segment
        }
        if (p_.drift == 0.0) {
            // A multiply with the kept period instead of the division:
            // within 3 * 2^-64 of the quotient, relative.
            ideal = (static_cast<long double>(m) - static_cast<long double>(p_.phase)) * period_;
            slack = jitter_slack(ideal) + std::fabs(ideal) * 0x1p-58L;
            return true;
        }
        // With drift, ideal_time_of's root in double: within 2^-48 of it
        // (relative) while the drift's term is at most half of f^2, so that
        // nothing cancels; the slack allows 2^-44.
        if (!(m > -kRoughEdges && m < kRoughEdges)) {
            return false;
        }
        const double f = p_.frequency;
        const double dp = static_cast<double>(m) - p_.phase;
        const double q = 2.0 * p_.drift * dp;
        if (!(std::fabs(q) <= 0.5 * f * f)) {
            return false;
        }
        ideal = 2.0 * dp / (f + std::sqrt(f * f + q));
        slack = jitter_slack(ideal) + std::fabs(ideal) * 0x1p-44L;
        return true;
    }
    static constexpr int64_t kRoughEdges = 1LL << 53;  // edge numbers exact in double
    int64_t first_edge() const { return first_edge_; }   // number of the first edge after time 0
    uint64_t raw_edges_until(long double t) const;       // ignoring gaps
    bool in_gap(long double t) const;
    uint64_t aliased_until_tick(uint64_t k, uint64_t fclk) const;
    static int window_of(const Params& p, const Disturbances& d);  // edges on either side of the phase's that jitter may bring to it
    // The phase noise as a warp of time: the noiseless signal at t + x(t) is
    // the noisy one at t. x changes far slower than time, so the warp is
    // strictly increasing and edges keep their order. The crystal's error
    // warps board time into true time first.
    long double warp(long double t) const
    {
        if (ref_) {
            t -= ref_->error_at(t);
        }
        return noise_ ? t + static_cast<long double>(noise_->at(t)) : t;
    }
    bool warped() const { return noise_ != nullptr || ref_ != nullptr; }
    long double unwarp(long double u) const;  // the t whose warp reaches u
    long double unwarp_far(long double u) const;  // the same with the crystal's error
    int64_t steady_phase_floor(long double t) const;  // whole cycles at t of a steady signal, in long double
    uint64_t search_detection_tick(uint64_t s, uint64_t fclk) const;

    Params p_;
    Disturbances disturbances_;
    // The frequency's segments between the steps: from time `t` on, with the
    // phase `phase` there and the frequency `f` (the drift goes on from it).
    // One without steps.
    struct Segment {
        long double t, phase, f;
    };
    std::vector<Segment> segments_;
    const Segment& segment_at(long double t) const;        // the last that begins by t
    const Segment& segment_of(long double phase) const;    // the last whose phase is reached by phase
    std::shared_ptr<const LostEdges> lost_;          // none without lost edges
    std::shared_ptr<const SpuriousEdges> spurious_;  // none without spurious edges
    bool faults_ = false;         // lost or spurious edges: none of the steady shortcuts
    bool steady_ = false;         // no jitter, no drift, no steps: edges in closed form
    bool plain_ = false;          // steady, and neither noise, nor the crystal's error, nor gaps, nor faults
    bool offset_only_ = false;    // steady, no gaps, no noise, and a crystal off by a constant rate
    long double offset_cycles_per_second_ = 0.0L;  // frequency * (1 - the crystal's rate), cycles per board second
    long double offset_seconds_per_cycle_ = 0.0L;  // its reciprocal
    double offset_frequency_ = 0.0;                // offset_cycles_per_second_ as a double
    double picoseconds_per_cycle_ = 0.0;           // 1e12 / frequency, rounded once (steady signals)
    // Plain, with the phase 0, and a period of exactly this many whole
    // picoseconds (10 MHz: 100 000), below 2^40; else 0. Its divider.
    uint64_t whole_period_ps_ = 0;
    WholeDivider whole_period_;
    // Plain, with the phase 0, and a frequency of this many whole hertz,
    // below 2^40; else 0. The kernel clock's divider, kept for the next count.
    uint64_t whole_frequency_ = 0;
    mutable WholeDivider clock_divider_;
    // Where that clock is d whole periods of the frequency: the clock, d's
    // divider and the ticks below which k times the frequency stays in 64
    // bits and below 2^47 ticks; else 0. Renewed with clock_divider_,
    // emptied with every change of the parameters (prepare).
    mutable uint64_t edge_clock_ = 0, edge_ticks_below_ = 0;
    mutable WholeDivider ticks_per_edge_;
    static constexpr uint64_t kWholeRange = 1ULL << 49;  // ps: the first 9.4 minutes
    long double phase_picoseconds_ = 0.0L;          // |phase| / frequency * 10^12: the phase's share of the bound
    long double period_ = 0.0L;   // 1 / frequency
    int64_t first_edge_ = 1;      // floor(phase) + 1, asked for at every count and strobe
    int window_ = 1;              // window_of(p_)
    long double jitter_reach_ = 0.0L;
    PowerLaw noise_h_;
    std::shared_ptr<const PhaseNoise> noise_;  // none without phase noise
    Reference ref_config_;
    std::shared_ptr<const ReferenceClock> ref_;  // none for an exact crystal
    mutable uint64_t reciprocal_of_ = 0;  // the kernel clock whose reciprocal_ is kept
    mutable double reciprocal_ = 0.0;
    mutable uint64_t hint_edge_ = 0, hint_tick_ = 0;  // the last edge's detection, where the next search starts
    // The edges worked out last, by number: a count and the strobe's search
    // near one time look at the same edges, the next strobe's at most of
    // them again (up to a hundred each with ten periods of jitter), and a
    // jittered edge costs a long double logarithm and cosine. Emptied with
    // every change of the parameters; a hit is the same value computed again.
    struct EdgeSlot {
        int64_t m;
        long double t;
        bool known;
    };
    static constexpr std::size_t kEdgeSlots = 256;
    mutable std::array<EdgeSlot, kEdgeSlots> edges_{};
};

}  // namespace sim
