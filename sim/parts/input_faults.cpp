/*
 * Answers queries about lost and spurious edges by extending seeded random sequences only as far
 * as a query needs. A query moves the bounded window to its place, by a checkpoint or by drawing
 * further entries, then works out its answer from the entry found there. Draws depend on the
 * stream, the index and the previous entry, plus the signal's level for glitches, so a redraw
 * repeats them. The const queries change the mutable window and cursor, so a pointer into the
 * window holds only until the next query.
 */
#include "input_faults.h"

#include <algorithm>
#include <cmath>

#include "splitmix.h"

namespace sim {

namespace {

// Streams of their own, apart from the jitter's, the phase noise's and the
// crystal's: the same seed draws unrelated numbers here.
constexpr uint64_t kLostStream = 0x6C6F73745F656467ULL;
constexpr uint64_t kSpuriousStream = 0x73707572696F7573ULL;

uint64_t stream_of(uint64_t seed, uint64_t stream) { return splitmix(splitmix(seed ^ stream) + stream); }

// Uniform in (0, 1], from the draw's index alone.
double uniform(uint64_t stream, uint64_t n)
{
    // The shift leaves 53 bits, which a double holds exactly; adding 1 makes the range 1 to 2^53,
    // so std::log never gets zero.
    return static_cast<double>((splitmix(stream + n * 0xD1B54A32D192ED03ULL) >> 11) + 1) * 0x1p-53;
}

// Failures before the first success, each trial failing with probability
// exp(log_failure): the inverse of the geometric distribution.
int64_t geometric(double log_failure, double u)
{
    // With a failure probability of 0.5 and u = 0.2 this is floor(1.609 / 0.693) = 2 failures.
    const double k = std::floor(std::log(u) / log_failure);
    return k < 0x1p52 ? static_cast<int64_t>(k) : static_cast<int64_t>(1) << 52;
}

}  // namespace

// log1p stays accurate for a tiny p, where 1 - p would round to 1.
LostEdges::LostEdges(double p, uint64_t seed, int64_t first_edge)
    : log_kept_(std::log1p(-p)), log_lost_(std::log(p)), stream_(stream_of(seed, kLostStream)),
      first_edge_(first_edge)
{
}

// After a run [10, 13) with before = 4, kept = 2 and more_lost = 0 give the run [16, 17) with
// before = 7.
LostEdges::Run LostEdges::draw(uint64_t index, const Run* previous) const
{
    // Kept edges before the run (at least one after a run: runs are whole),
    // then lost ones after its first.
    const int64_t kept = geometric(log_kept_, uniform(stream_, 2 * index));
    const int64_t more_lost = geometric(log_lost_, uniform(stream_, 2 * index + 1));
    Run r;
    r.from = previous ? previous->to + 1 + kept : first_edge_ + kept;
    r.to = r.from + 1 + more_lost;
    r.before = previous ? previous->before + static_cast<uint64_t>(previous->to - previous->from) : 0;
    return r;
}

const LostEdges::Run* LostEdges::run_at_or_before(int64_t m) const
{
    const std::vector<Run>& held = runs_.entries();
    // With first_index() at 0 there is nothing earlier to go back to, so an m before the front is
    // simply before run 0.
    if (held.empty() || (runs_.first_index() > 0 && held.front().from > m)) {
        if (!runs_.rewind([m](const Run& r) { return r.from <= m; })) {
            runs_.push(draw(0, nullptr));
        }
        cursor_ = 0;
    }
    if (held.back().from <= m) {
        runs_.skip([m](const Run& r) { return r.from <= m; });
        cursor_ = 0;
    }
    // Stops once a run starts past m, which proves that the one before it is the last at or before
    // m.
    while (held.back().from <= m) {
        runs_.push(draw(runs_.first_index() + held.size(), &held.back()));
    }
    if (held.front().from > m) {
        return nullptr;  // before the first run
    }
    // Queries move forward: from the last one's place, else a search.
    std::size_t i = std::min(cursor_, held.size() - 1);
    // The cursor may be stale after the window dropped entries, so it is checked before use; a
    // wrong one only costs a search.
    if (held[i].from <= m && (i + 1 == held.size() || held[i + 1].from > m)) {
    } else if (i + 1 < held.size() && held[i + 1].from <= m && (i + 2 == held.size() || held[i + 2].from > m)) {
        ++i;
    } else {
        i = static_cast<std::size_t>(
                std::upper_bound(held.begin(), held.end(), m, [](int64_t v, const Run& r) { return v < r.from; }) -
                held.begin()) -
            1;
    }
    cursor_ = i;
    return &held[i];
}

bool LostEdges::lost(int64_t m) const
{
    const Run* r = run_at_or_before(m);
    return r != nullptr && m < r->to;
}

uint64_t LostEdges::lost_through(int64_t m) const
{
    const Run* r = run_at_or_before(m);
    if (r == nullptr) {
        return 0;
    }
    // For a run [10, 13) with before = 4, m = 11 gives 4 + 2 = 6 and m = 20 gives 4 + 3 = 7.
    return r->before + static_cast<uint64_t>(std::min(m + 1, r->to) - r->from);
}

int64_t LostEdges::next_kept(int64_t m) const
{
    const Run* r = run_at_or_before(m);
    // One step is enough, because at least one kept edge follows a run.
    return r != nullptr && m < r->to ? r->to : m;
}

SpuriousEdges::SpuriousEdges(double rate, uint64_t seed, LevelAt level)
    : mean_gap_(1.0 / rate), stream_(stream_of(seed, kSpuriousStream)), level_(level)
{
}

SpuriousEdges::Glitch SpuriousEdges::draw(uint64_t index, const Glitch* previous, const void* context) const
{
    // Exponential gaps after the dead time.
    const long double gap = kPulse - static_cast<long double>(mean_gap_) * std::log(uniform(stream_, index));
    Glitch g;
    g.at = (previous ? previous->at : 0.0L) + gap;
    // The level is asked again on a redraw, so the context must give the same answer for the same
    // time.
    g.rise = level_(context, g.at) ? g.at + kPulse : g.at;
    return g;
}

uint64_t SpuriousEdges::first_after(long double t, const void* context) const
{
    const std::vector<Glitch>& held = glitches_.entries();
    if (held.empty() || (glitches_.first_index() > 0 && held.front().at > t)) {
        if (!glitches_.rewind([t](const Glitch& g) { return g.at <= t; })) {
            glitches_.push(draw(0, nullptr, context));
        }
        cursor_ = 0;
    }
    if (held.back().at <= t) {
        glitches_.skip([t](const Glitch& g) { return g.at <= t; });
        cursor_ = 0;
    }
    while (held.back().at <= t) {
        glitches_.push(draw(glitches_.first_index() + held.size(), &held.back(), context));
    }
    std::size_t i = std::min(cursor_, held.size() - 1);
    if (held[i].at > t && (i == 0 || held[i - 1].at <= t)) {
    } else if (i + 1 < held.size() && held[i + 1].at > t && held[i].at <= t) {
        ++i;
    } else {
        i = static_cast<std::size_t>(
            std::upper_bound(held.begin(), held.end(), t, [](long double v, const Glitch& g) { return v < g.at; }) -
            held.begin());
    }
    cursor_ = i;
    // An index in the whole sequence, not in the window, so it stays meaningful when the window
    // moves.
    return glitches_.first_index() + i;
}

const SpuriousEdges::Glitch& SpuriousEdges::glitch(uint64_t index) const
{
    return glitches_.entries()[static_cast<std::size_t>(index - glitches_.first_index())];
}

uint64_t SpuriousEdges::rises_until(long double t, const void* context) const
{
    if (!(t > 0.0L)) {
        return 0;
    }
    const uint64_t n = first_after(t, context);  // glitches 0 .. n-1 began by t
    // Only the last glitch begun can still be waiting to rise. A dip from 100 ns to 102 ns is not
    // counted at 101 ns, but is at 102 ns.
    return n > 0 && n - 1 >= glitches_.first_index() && glitch(n - 1).rise > t ? n - 1 : n;
}

long double SpuriousEdges::next_rise_after(long double t, const void* context) const
{
    const uint64_t n = first_after(t, context);
    if (n > glitches_.first_index() && glitch(n - 1).rise > t) {
        return glitch(n - 1).rise;  // a dip under way, rising at its end
    }
    return glitch(n).rise;
}

bool SpuriousEdges::inverted_at(long double t, const void* context) const
{
    const uint64_t n = first_after(t, context);
    // n equals first_index() only when no glitch has begun by t, so glitch(n - 1) is in the window
    // here.
    return n > glitches_.first_index() && t < glitch(n - 1).at + kPulse;
}

}  // namespace sim
