// The faults of a weak or a noisy input: rising edges that are lost (the
// signal stays below the trigger level for that cycle) and spurious ones
// (noise that toggles the trigger). Both are drawn lazily, in order, from
// the seed, each in a stream of its own, and kept in a bounded window with
// thinned checkpoints behind it: counting up to a time is a search in the
// window, and a look further back than the window starts again from the
// last checkpoint before it (the same draws, so the same answer).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// A window of an increasing sequence made entry by entry, with checkpoints
// every `spacing` entries, thinned (every other one dropped, the spacing
// doubled) once there are kMaxCheckpoints: at most kWindow entries and
// kMaxCheckpoints checkpoints are held, however long the run (3 MiB and
// 4 MiB for the two kinds of fault). The window holds four of TIM15's
// 65536-edge periods of runs of lost edges at any rate of loss, where the
// timer's count and its next update are asked for.
template <typename Entry>
class FaultWindow {
public:
    static constexpr std::size_t kWindow = 1u << 17;
    static constexpr std::size_t kMaxCheckpoints = 1024;

    // Entry 0 is made from nothing (begin), each next from the one before.
    const std::vector<Entry>& entries() const { return held_; }
    uint64_t first_index() const { return first_; }
    void reset() { held_.clear(), checkpoints_.clear(), first_ = 0, spacing_ = 64; }
    void push(const Entry& e)
    {
        if (held_.size() >= kWindow) {
            held_.erase(held_.begin(), held_.begin() + kWindow / 2);
            first_ += kWindow / 2;
        }
        const uint64_t index = first_ + held_.size();
        if (index % spacing_ == 0 && (checkpoints_.empty() || index > checkpoints_.back().index)) {
            if (checkpoints_.size() >= kMaxCheckpoints) {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < checkpoints_.size(); i += 2) {
                    checkpoints_[kept++] = checkpoints_[i];
                }
                checkpoints_.resize(kept);
                spacing_ *= 2;
            }
            if (index % spacing_ == 0) {
                checkpoints_.push_back({index, e});
            }
        }
        held_.push_back(e);
    }
    // Back to the last checkpoint whose entry `before` says is before the
    // sought place; false if there is none (start from entry 0 then).
    template <typename Before>
    bool rewind(Before before)
    {
        for (std::size_t i = checkpoints_.size(); i-- > 0;) {
            if (before(checkpoints_[i].entry)) {
                held_.assign(1, checkpoints_[i].entry);
                first_ = checkpoints_[i].index;
                return true;
            }
        }
        held_.clear();
        first_ = 0;
        return false;
    }
    // On to the last checkpoint that `before` allows, where one is past the
    // window (after a rewind): it is made already.
    template <typename Before>
    void skip(Before before)
    {
        if (checkpoints_.empty() || checkpoints_.back().index < first_ + held_.size()) {
            return;
        }
        for (std::size_t i = checkpoints_.size(); i-- > 0 && checkpoints_[i].index >= first_ + held_.size();) {
            if (before(checkpoints_[i].entry)) {
                held_.assign(1, checkpoints_[i].entry);
                first_ = checkpoints_[i].index;
                return;
            }
        }
    }

private:
    struct Checkpoint {
        uint64_t index;
        Entry entry;
    };
    std::vector<Entry> held_;
    std::vector<Checkpoint> checkpoints_;
    uint64_t first_ = 0;      // index of held_[0]
    uint64_t spacing_ = 64;   // entries between checkpoints
};

// Each rising edge lost with probability p, independently, by its number.
// Held as runs of lost edges: a run's length and the kept ones before it
// are geometric, so p near 0 and p near 1 both cost one entry per run.
class LostEdges {
public:
    LostEdges(double p, uint64_t seed, int64_t first_edge);
    bool lost(int64_t m) const;
    // Lost edges among the numbers first_edge .. m.
    uint64_t lost_through(int64_t m) const;
    // The first kept edge number from m on.
    int64_t next_kept(int64_t m) const;

private:
    struct Run {
        int64_t from, to;  // lost edges [from, to)
        uint64_t before;   // lost edges before `from`
    };
    Run draw(uint64_t index, const Run* previous) const;
    // The last run that begins at or before m, made up to the first one
    // after it; null where m is before the first run.
    const Run* run_at_or_before(int64_t m) const;

    double log_kept_ = 0.0, log_lost_ = 0.0;  // log(1 - p), log(p)
    uint64_t stream_ = 0;
    int64_t first_edge_ = 1;
    mutable FaultWindow<Run> runs_;
    mutable std::size_t cursor_ = 0;  // where the last search ended
};

// Spurious rising edges: a Poisson process in board time, each a glitch
// of kPulse that inverts the line. Where the line is low that is a high
// pulse, rising at its start; where it is high, a dip, rising again at its
// end: either way one more rising edge. Glitches are at least kPulse apart
// (the trigger's dead time), so they never overlap. The line's level at the
// glitch's start, which decides where it rises, is the caller's.
class SpuriousEdges {
public:
    static constexpr long double kPulse = 2e-9L;  // seconds
    using LevelAt = bool (*)(const void* context, long double t);

    // `level` is asked with the context given to each query (the signal,
    // which may have been copied since).
    SpuriousEdges(double rate, uint64_t seed, LevelAt level);
    // Spurious rising edges at times in (0, t].
    uint64_t rises_until(long double t, const void* context) const;
    // The first spurious rising edge after t.
    long double next_rise_after(long double t, const void* context) const;
    // Whether t is within a glitch (the line inverted).
    bool inverted_at(long double t, const void* context) const;

private:
    struct Glitch {
        long double at, rise;  // the glitch's start, and its rising edge (at or at + kPulse)
    };
    Glitch draw(uint64_t index, const Glitch* previous, const void* context) const;
    // The index of the first glitch whose start is after t, made up to it.
    uint64_t first_after(long double t, const void* context) const;
    const Glitch& glitch(uint64_t index) const;  // one made, in the window

    double mean_gap_ = 0.0;  // 1 / rate, seconds
    uint64_t stream_ = 0;
    LevelAt level_;
    mutable FaultWindow<Glitch> glitches_;
    mutable std::size_t cursor_ = 0;
};

}  // namespace sim
