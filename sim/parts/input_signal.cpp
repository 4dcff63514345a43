#include "input_signal.h"

#include <cmath>
#include <limits>

#include "long_double_steps.h"
#include "normal_deviate.h"
#include "splitmix.h"

namespace sim {

namespace {

constexpr long double kInf = std::numeric_limits<long double>::infinity();

// A standard normal deviate that depends only on (seed, n): edges can be asked
// for in any order and always get the same jitter.
double gaussian(uint64_t seed, int64_t n)
{
    const uint64_t a = splitmix(seed * 0x100000001B3ULL ^ static_cast<uint64_t>(n));
    return normal_deviate(a, splitmix(a));
}

}  // namespace

void InputSignal::prepare()
{
    segments_.assign(1, Segment{0.0L, static_cast<long double>(p_.phase), static_cast<long double>(p_.frequency)});
    for (const auto& step : disturbances_.steps) {
        if (!(p_.frequency > 0.0) || !(step.first > 0.0)) {
            break;  // no signal to step, or a step before the signal's start
        }
        // The phase runs on from the segment before, its drift included.
        const Segment& s = segments_.back();
        const long double dt = static_cast<long double>(step.first) - s.t;
        const long double phase = s.phase + s.f * dt + 0.5L * static_cast<long double>(p_.drift) * dt * dt;
        segments_.push_back({static_cast<long double>(step.first), phase, static_cast<long double>(step.second)});
    }
    faults_ = p_.frequency > 0.0 && (disturbances_.miss > 0.0 || disturbances_.extra_rate > 0.0);
    steady_ = p_.jitter == 0.0 && p_.drift == 0.0 && p_.frequency > 0.0 && segments_.size() == 1;
    period_ = p_.frequency > 0.0 ? 1.0L / static_cast<long double>(p_.frequency) : 0.0L;
    first_edge_ = static_cast<int64_t>(std::floor(p_.phase)) + 1;
    lost_ = faults_ && disturbances_.miss > 0.0
                ? std::make_shared<const LostEdges>(disturbances_.miss, p_.seed, first_edge_)
                : nullptr;
    spurious_ = faults_ && disturbances_.extra_rate > 0.0
                    ? std::make_shared<const SpuriousEdges>(disturbances_.extra_rate, p_.seed,
                                                            &InputSignal::kept_level_of)
                    : nullptr;
    noise_ = noise_h_.any() ? std::make_shared<const PhaseNoise>(noise_h_, p_.seed) : nullptr;
    ref_ = ref_config_.any() ? std::make_shared<const ReferenceClock>(ref_config_, p_.seed) : nullptr;
    hint_edge_ = hint_tick_ = 0;
    edges_ = {};
    window_ = window_of(p_, disturbances_);
    // A deviate of gaussian() is at most 8.57 in size (normal_deviate): an
    // edge lies within 9 of them from its ideal time.
    jitter_reach_ = 9.0L * static_cast<long double>(p_.jitter) / std::sqrt(2.0L);
    plain_ = steady_ && !warped() && p_.gaps.empty() && !faults_;
    picoseconds_per_cycle_ = p_.frequency > 0.0 ? 1e12 / p_.frequency : 0.0;
    // Exactly whole: the fused multiply-add rounds the exact product's
    // difference from 10^12 once, so it is zero only where that is.
    const bool whole_period = plain_ && p_.phase == 0.0 && picoseconds_per_cycle_ >= 1.0 &&
                              picoseconds_per_cycle_ < 0x1p40 &&
                              picoseconds_per_cycle_ == std::floor(picoseconds_per_cycle_) &&
                              std::fma(picoseconds_per_cycle_, p_.frequency, -1e12) == 0.0;
    whole_period_ps_ = whole_period ? static_cast<uint64_t>(picoseconds_per_cycle_) : 0;
    whole_period_ = WholeDivider(whole_period ? whole_period_ps_ : 1);
    const bool whole_frequency = plain_ && p_.phase == 0.0 && p_.frequency >= 1.0 && p_.frequency < 0x1p40 &&
                                 p_.frequency == std::floor(p_.frequency);
    whole_frequency_ = whole_frequency ? static_cast<uint64_t>(p_.frequency) : 0;
    // The kernel clock's dividers are worked out again at the next count.
    clock_divider_ = WholeDivider();
    edge_clock_ = edge_ticks_below_ = 0;
    offset_only_ = steady_ && noise_ == nullptr && ref_ != nullptr && ref_->constant_rate() && p_.gaps.empty() &&
                   !faults_;
    if (offset_only_) {
        offset_cycles_per_second_ = static_cast<long double>(p_.frequency) * (1.0L - ref_->rate());
        offset_seconds_per_cycle_ = 1.0L / offset_cycles_per_second_;
        offset_frequency_ = static_cast<double>(offset_cycles_per_second_);
        phase_picoseconds_ = std::fabs(static_cast<long double>(p_.phase)) / static_cast<long double>(p_.frequency) *
                             static_cast<long double>(kS);
    }
}

void InputSignal::renew_clock_dividers(uint64_t fclk) const
{
    clock_divider_ = WholeDivider(fclk);
    edge_clock_ = edge_ticks_below_ = 0;
    if (whole_frequency_ != 0 && fclk % whole_frequency_ == 0 && fclk / whole_frequency_ > 2) {
        edge_clock_ = fclk;
        edge_ticks_below_ = std::min<uint64_t>(1ULL << 47, UINT64_MAX / whole_frequency_);
        ticks_per_edge_ = WholeDivider(fclk / whole_frequency_);
    }
}

// The general path finds the edge as the first long double time after t at
// which the phase it computes, phase + f * warp(t) with warp(t) = t - r * t
// in long double, reaches the next whole cycle m. With roundings of at most
// 2^-64 each, that phase is within 2^-64 (3 f t + |phase|) * 1.01 of the
// exact one, so the edge it finds is within 2^-64 (3 tau + |phase| / f) *
// 1.01 and a unit of the last place of the exact edge tau, where
// phase + f (1 - r) tau = m. Here tau is (m - phase) times the kept
// reciprocal of f (1 - r), within 5 * 2^-64 of it (relative). With the
// roundings of "* 1e12 + delay" in both, the two sums differ by less than
// 2^-64 (15 A + 1.01e12 |phase| / f) for a sum A; where A is farther than
// 2^-60 (A + 1e12 |phase| / f) from a half picosecond, both round to the
// same one.
bool InputSignal::offset_edge_picoseconds(long double t, Time delay, Time& out) const
{
    if (!offset_only_ || !(t > 0.0L)) {
        return false;
    }
    const int64_t m = std::max(first_edge(), steady_phase_floor(std::max(warp(t), 0.0L)) + 1);
    if (m == 0) {
        return false;  // edge 0 (a negative phase): the general path leaves out its last steps there
    }
    const long double tau =
        (static_cast<long double>(m) - static_cast<long double>(p_.phase)) * offset_seconds_per_cycle_;
    // Clear of t: the general path's result is at least one unit above t.
    if (!(tau - t > 0x1p-58L * tau)) {
        return false;
    }
    const long double sum = tau * static_cast<long double>(kS) + static_cast<long double>(delay);
    if (!(sum < 4611686018427387904.0L)) {
        return false;  // 2^62 ps
    }
    const long double whole = static_cast<long double>(nearest_integer(sum));
    const long double bound = 0x1p-60L * (sum + phase_picoseconds_);
    if (!(std::fabs(std::fabs(sum - whole) - 0.5L) > bound)) {
        return false;  // near a half picosecond
    }
    out = static_cast<Time>(whole);
    return true;
}

int64_t InputSignal::steady_phase_floor(long double t) const
{
    // The whole part in double, then put right in long double: cheaper than
    // the long double floor, asked for at every count and strobe.
    const long double ph = static_cast<long double>(p_.phase) + static_cast<long double>(p_.frequency) * t;
    int64_t m = floor_of(static_cast<double>(ph));
    if (static_cast<long double>(m) > ph) {
        --m;
    } else if (static_cast<long double>(m + 1) <= ph) {
        ++m;
    }
    return m;
}

long double InputSignal::unwarp(long double u) const
{
    if (!warped() || !(u > 0.0L)) {
        return u;
    }
    if (ref_) {
        return unwarp_far(u);
    }
    // Fixed-point steps converge at once (x changes by parts in 1e6 of time
    // at most, so two leave it at rounding); then the result is moved up to
    // where the warp has reached u, so that an edge is counted at its time.
    long double t = u - static_cast<long double>(noise_->at(u));
    t = u - static_cast<long double>(noise_->at(t));
    for (int i = 0; i < 64 && warp(t) < u; ++i) {
        t = next_up(t);
    }
    return t;
}

long double InputSignal::unwarp_far(long double u) const
{
    // The crystal's offset may move true time from board time by seconds
    // after a long run, yet its rate differs from 1 by parts in a thousand
    // (offset and ageing within their limits, for years): each fixed-point
    // step gains about three digits, a few reach rounding.
    long double t = u - (warp(u) - u);
    for (int i = 0; i < 12; ++i) {
        const long double next = u - (warp(t) - t);
        if (next == t) {
            break;
        }
        t = next;
    }
    for (int i = 0; i < 64 && warp(t) < u; ++i) {
        t = next_up(t);
    }
    // and down to the first such t, where an edge is counted
    for (int i = 0; i < 64 && warp(next_down(t)) >= u; ++i) {
        t = next_down(t);
    }
    return t;
}

const InputSignal::Segment& InputSignal::segment_at(long double t) const
{
    const auto after = std::upper_bound(segments_.begin() + 1, segments_.end(), t,
                                        [](long double v, const Segment& s) { return v < s.t; });
    return *(after - 1);
}

const InputSignal::Segment& InputSignal::segment_of(long double phase) const
{
    const auto after = std::upper_bound(segments_.begin() + 1, segments_.end(), phase,
                                        [](long double v, const Segment& s) { return v < s.phase; });
    return *(after - 1);
}

long double InputSignal::phase_at(long double t) const
{
    if (segments_.size() > 1) {
        const Segment& s = segment_at(t);
        const long double dt = t - s.t;
        return s.phase + s.f * dt + 0.5L * static_cast<long double>(p_.drift) * dt * dt;
    }
    return static_cast<long double>(p_.phase) + static_cast<long double>(p_.frequency) * t +
           0.5L * static_cast<long double>(p_.drift) * t * t;
}

long double InputSignal::ideal_time_of(long double phase) const
{
    if (steady_) {
        return (phase - static_cast<long double>(p_.phase)) * period_;
    }
    long double f = p_.frequency, d = p_.drift, dp = phase - static_cast<long double>(p_.phase), t0 = 0.0L;
    if (segments_.size() > 1) {
        const Segment& s = segment_of(phase);
        f = s.f, dp = phase - s.phase, t0 = s.t;
    }
    if (d == 0.0L) {
        return f > 0.0L ? t0 + dp / f : kInf;
    }
    // f t + d t^2 / 2 = dp, in the form that does not cancel for small d.
    const long double disc = f * f + 2.0L * d * dp;
    if (disc < 0.0L) {
        return kInf;  // the frequency falls to zero before this phase
    }
    const long double root = std::sqrt(disc);
    return f + root > 0.0L ? t0 + 2.0L * dp / (f + root) : kInf;
}

int InputSignal::window_of(const Params& p, const Disturbances& d)
{
    // Edges further than 6 sigma from their place are too rare to matter.
    const long double sigma_edge = p.jitter / std::sqrt(2.0L);
    double f = p.frequency;
    for (const auto& step : d.steps) {
        f = std::max(f, step.second);  // the fastest segment's periods
    }
    return 1 + static_cast<int>(std::ceil(6.0L * sigma_edge * f));
}

long double InputSignal::edge_time(int64_t m) const
{
    EdgeSlot& slot = edges_[static_cast<uint64_t>(m) % kEdgeSlots];
    if (slot.known && slot.m == m) {
        return slot.t;
    }
    long double t = ideal_time_of(static_cast<long double>(m));
    if (p_.jitter > 0.0 && t != kInf) {
        // Independent displacement of each edge by sigma / sqrt(2) gives a
        // period jitter of sigma rms.
        t += gaussian(p_.seed, m) * static_cast<long double>(p_.jitter) / std::sqrt(2.0L);
    }
    slot = {m, t, true};
    return t;
}

uint64_t InputSignal::raw_edges_until(long double t) const
{
    if (p_.frequency <= 0.0 || t <= 0.0L) {
        return 0;
    }
    const int64_t m1 = first_edge();
    t = warp(t);
    if (steady_ && warped()) {
        const int64_t m = steady_phase_floor(t);
        return m >= m1 ? kept_of(static_cast<uint64_t>(m - m1 + 1), m) : 0;
    }
    if (steady_) {
        // Edge m lies at or before t exactly when the phase at t has reached m.
        // Double precision keeps a phase of 1e12 cycles to 1e-4 of a cycle.
        const int64_t m = floor_of(p_.phase + p_.frequency * static_cast<double>(t));
        return m >= m1 ? kept_of(static_cast<uint64_t>(m - m1 + 1), m) : 0;
    }
    const long double ph = phase_at(t);
    const int64_t m_hat = floor_integer(ph);
    const int w = window_;
    int64_t count = (m_hat - w) - m1 + 1;  // edges surely before t
    if (count < 0) {
        count = 0;
    } else if (lost_) {
        count -= static_cast<int64_t>(lost_->lost_through(m_hat - w));
    }
    for (int64_t m = std::max(m1, m_hat - w + 1); m <= m_hat + w; ++m) {
        if (lost_ && lost_->lost(m)) {
            continue;
        }
        // An edge whose jitter cannot carry it across t (or 0) counts
        // without its jitter being drawn.
        long double a, margin;
        if (rough_ideal_time(m, a, margin)) {
            if (a - margin > t) {
                continue;
            }
            if (a + margin <= t && a - margin > 0.0L) {
                ++count;
                continue;
            }
        }
        const long double ideal = ideal_time_of(static_cast<long double>(m));
        const long double slack = jitter_slack(ideal);
        if (ideal - slack > t) {
            continue;
        }
        if (ideal + slack <= t && ideal - slack > 0.0L) {
            ++count;
            continue;
        }
        const long double te = edge_time(m);
        if (te > 0.0L && te <= t) {
            ++count;
        }
    }
    return static_cast<uint64_t>(count);
}

bool InputSignal::in_gap(long double t) const
{
    for (const auto& g : p_.gaps) {
        if (t >= g.first && t < g.second) {
            return true;
        }
    }
    return false;
}

uint64_t InputSignal::edges_until(long double t) const
{
    uint64_t n = raw_edges_until(t);
    for (const auto& g : p_.gaps) {
        const long double a = std::min<long double>(t, g.first), b = std::min<long double>(t, g.second);
        if (b > a) {
            n -= raw_edges_until(b) - raw_edges_until(a);
        }
    }
    if (spurious_) {
        n += spurious_->rises_until(t, this);
    }
    return n;
}

long double InputSignal::next_edge_after_in_general(long double t) const
{
    const long double kept = next_kept_edge_after(t);
    return spurious_ ? std::min(kept, spurious_->next_rise_after(t, this)) : kept;
}

long double InputSignal::next_kept_edge_after(long double t) const
{
    if (p_.frequency <= 0.0) {
        return kInf;
    }
    for (int guard = 0; guard < 1000; ++guard) {
        const int64_t m1 = first_edge();
        long double best = kInf;
        const long double real = t;
        t = warp(t);
        int64_t steady_edge = 0;
        if (steady_ && warped()) {
            steady_edge = std::max(m1, steady_phase_floor(std::max(t, 0.0L)) + 1);
            if (lost_) {
                steady_edge = lost_->next_kept(steady_edge);
            }
            best = (static_cast<long double>(steady_edge) - p_.phase) / static_cast<long double>(p_.frequency);
        } else if (steady_) {
            const double ts = std::max(static_cast<double>(t), 0.0);
            int64_t m = std::max(m1, floor_of(p_.phase + p_.frequency * ts) + 1);
            if (lost_) {
                m = lost_->next_kept(m);
            }
            best = (static_cast<double>(m) - p_.phase) / p_.frequency;
        } else {
            const int64_t m_hat = floor_integer(phase_at(std::max(t, 0.0L)));
            const int w = window_;
            for (int64_t m = std::max(m1, m_hat - w); m <= m_hat + w + 1; ++m) {
                if (lost_ && lost_->lost(m)) {
                    continue;
                }
                // Edges whose jitter cannot make them the answer (surely not
                // after t, or surely not before the best so far) are not drawn.
                long double a, margin;
                if (rough_ideal_time(m, a, margin)) {
                    if (a + margin <= t || a - margin >= best) {
                        continue;
                    }
                }
                const long double ideal = ideal_time_of(static_cast<long double>(m));
                const long double slack = jitter_slack(ideal);
                if (ideal + slack <= t || ideal - slack >= best) {
                    continue;
                }
                const long double te = edge_time(m);
                if (te > t && te > 0.0L && te < best) {
                    best = te;
                }
            }
            if (best == kInf && lost_) {
                // Every edge near t lost: on from just before where the next
                // kept one beyond them can come (no kept edge lies between).
                const long double ideal =
                    ideal_time_of(static_cast<long double>(lost_->next_kept(std::max(m1, m_hat + w + 2))));
                if (ideal == kInf) {
                    return kInf;
                }
                const long double from = ideal - 2.0L * jitter_slack(ideal);
                t = std::max(real, warped() ? unwarp(from) : from);
                continue;
            }
        }
        if (warped() && best != kInf) {
            best = std::max(unwarp(best), next_up(real));
            // The count of a steady signal rounds its phase: the edge is where
            // that count reaches it, a few units of the last place on.
            for (int i = 0; i < 64 && steady_edge != 0 && steady_phase_floor(warp(best)) < steady_edge; ++i) {
                best = next_up(best);
            }
            // With the crystal's error, also down to the first time it does.
            for (int i = 0; i < 64 && ref_ && steady_edge != 0 && next_down(best) > real &&
                            steady_phase_floor(warp(next_down(best))) >= steady_edge;
                 ++i) {
                best = next_down(best);
            }
        }
        if (best == kInf || p_.gaps.empty() || !in_gap(best)) {
            return best;
        }
        // Inside a gap: continue from its end.
        for (const auto& g : p_.gaps) {
            if (best >= g.first && best < g.second) {
                t = static_cast<long double>(g.second) - 1e-15L;
            }
        }
    }
    return kInf;
}

uint64_t InputSignal::aliased_until_tick(uint64_t k, uint64_t fclk) const
{
    // Sampled at fclk, a square wave faster than fclk / 2 looks like one at its
    // alias frequency: count the rising transitions of the sampled sequence.
    const long double fs = static_cast<long double>(fclk);
    const long double n_alias = std::nearbyint(p_.frequency / fs);
    auto alias_phase = [&](uint64_t tick) {
        const long double t = static_cast<long double>(tick) / fs;
        return phase_at(warp(t)) - n_alias * fs * t;
    };
    const long double step = p_.frequency / fs - n_alias;
    auto transitions = [&](uint64_t from, uint64_t to) -> uint64_t {
        const long double a = alias_phase(from), b = alias_phase(to);
        const long double c = step >= 0.0L ? std::floor(b) - std::floor(a)
                                            : std::floor(a - 0.5L) - std::floor(b - 0.5L);
        return c > 0.0L ? static_cast<uint64_t>(c) : 0;
    };
    uint64_t n = transitions(0, k);
    for (const auto& g : p_.gaps) {
        const uint64_t a = std::min<uint64_t>(k, static_cast<uint64_t>(std::ceil(g.first * fs)));
        const uint64_t b = std::min<uint64_t>(k, static_cast<uint64_t>(std::ceil(g.second * fs)));
        if (b > a) {
            const uint64_t lost = transitions(a, b);
            n = n > lost ? n - lost : 0;
        }
    }
    return n;
}

uint64_t InputSignal::detected_until_tick_in_general(uint64_t k, uint64_t fclk) const
{
    if (p_.frequency <= 0.0 || fclk == 0) {
        return 0;
    }
    if (2.0 * p_.frequency >= static_cast<double>(fclk)) {
        return aliased_until_tick(k, fclk);
    }
    // An edge is seen at the first kernel tick at or after it.
    return edges_until(static_cast<long double>(k) / static_cast<long double>(fclk));
}

uint64_t InputSignal::first_detecting(uint64_t s, uint64_t lo, uint64_t hi, uint64_t fclk) const
{
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (detected_until_tick(mid, fclk) >= s) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

uint64_t InputSignal::detection_tick_of(uint64_t s, uint64_t fclk) const
{
    if (s == 0) {
        return 0;
    }
    if (noisy() || faults_) {
        // Faults are drawn in order: a search near the last edge's tick keeps
        // them from being drawn again from the start.
        return search_detection_tick(s, fclk);
    }
    // Bracket, then bisect: the count is monotonic in k.
    const uint64_t horizon = fclk * static_cast<uint64_t>(kHorizonSeconds);
    uint64_t lo = 0, hi = 1;
    while (detected_until_tick(hi, fclk) < s) {
        lo = hi;
        if (hi >= horizon) {
            return UINT64_MAX;
        }
        hi = std::min(horizon, hi * 2);
    }
    return first_detecting(s, lo, hi, fclk);
}

uint64_t InputSignal::search_detection_tick(uint64_t s, uint64_t fclk) const
{
    // With phase noise every count costs a look-up in the noise, whose blocks
    // far back may have to be made again: the search starts where the last one
    // ended (the timers ask for the edges in order) and gallops out from there.
    // The answer is the same from any start: the first tick whose count
    // reaches s.
    const uint64_t horizon = fclk * 100000ULL;
    uint64_t guess = 0;
    if (hint_edge_ != 0) {
        // Edges come at about the rate they came so far.
        const long double per_edge = static_cast<long double>(hint_tick_) / static_cast<long double>(hint_edge_);
        guess = static_cast<uint64_t>(std::min<long double>(static_cast<long double>(horizon),
                                                             per_edge * static_cast<long double>(s)));
    }
    uint64_t lo, hi;
    if (guess > 0 && detected_until_tick(guess, fclk) >= s) {
        hi = guess;
        uint64_t step = 1;
        lo = guess > step ? guess - step : 0;
        while (lo > 0 && detected_until_tick(lo, fclk) >= s) {
            hi = lo;
            step *= 2;
            lo = guess > step ? guess - step : 0;
        }
    } else {
        lo = guess;
        uint64_t step = 1;
        hi = guess + step;
        while (detected_until_tick(hi, fclk) < s) {
            lo = hi;
            if (hi >= horizon) {
                return UINT64_MAX;
            }
            step *= 2;
            hi = std::min(horizon, guess + step);
        }
    }
    hi = first_detecting(s, lo, hi, fclk);
    hint_edge_ = s;
    hint_tick_ = hi;
    return hi;
}

uint64_t InputSignal::detection_tick_within(uint64_t s, uint64_t fclk, uint64_t from, uint64_t reach) const
{
    if (faults_) {
        // Not the faults far ahead either: they are drawn in order, and a
        // count there would push the window past the present.
        reach = std::min(reach, fclk / 64);
    }
    if (noisy() && s > 0 && detected_until_tick(from + reach, fclk) < s) {
        return from + reach;
    }
    return detection_tick_of(s, fclk);
}

bool InputSignal::level_at(Time t) const
{
    const long double ts = static_cast<long double>(t) / static_cast<long double>(kPicosecondsPerSecond);
    return spurious_ && spurious_->inverted_at(ts, this) ? !kept_level_at(ts) : kept_level_at(ts);
}

bool InputSignal::kept_level_at(long double ts) const
{
    if (p_.frequency <= 0.0 || in_gap(ts)) {
        return false;
    }
    // High for the first half of each cycle, which starts at a rising edge;
    // low all through a cycle whose edge is lost.
    const long double ph = phase_at(warp(ts));
    const long double whole = std::floor(ph);
    if (lost_ && whole >= static_cast<long double>(first_edge_) && lost_->lost(static_cast<int64_t>(whole))) {
        return false;
    }
    return ph - whole < 0.5L;
}

}  // namespace sim
