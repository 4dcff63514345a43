// Virtual time of the simulated board: picoseconds since reset, and exact tick
// arithmetic for clocks of an integral frequency, so that no rounding of a
// clock period accumulates over a long run.
#pragma once
#include <cstdint>

#include "whole_divider.h"

namespace sim {

using Time = uint64_t;  // picoseconds
constexpr Time kNever = UINT64_MAX;
constexpr Time kPicosecondsPerSecond = 1'000'000'000'000ULL;
constexpr Time kNs = 1'000ULL;
constexpr Time kUs = 1'000'000ULL;
constexpr Time kMs = 1'000'000'000ULL;
constexpr Time kS = kPicosecondsPerSecond;

constexpr Time from_seconds(double s) { return static_cast<Time>(s * static_cast<double>(kS) + 0.5); }
constexpr double to_seconds(Time t) { return static_cast<double>(t) / static_cast<double>(kS); }

// Number of ticks of a clock of `hz` that have happened in [0, t]: tick k is at
// time_of_tick(k), tick 0 at time 0.
inline uint64_t ticks_until(Time t, uint64_t hz)
{
    // Clocks of whole megahertz (all of this board's) stay in 64 bits for the
    // first day of virtual time; the general case needs 128.
    if (hz % 1000000 == 0) {
        uint64_t product;
        if (!__builtin_mul_overflow(t, hz / 1000000, &product)) {
            return product / 1000000;
        }
    }
    return static_cast<uint64_t>(static_cast<unsigned __int128>(t) * hz / kPicosecondsPerSecond);
}

// Time of tick k of a clock of `hz`, rounded up to the next picosecond.
inline Time time_of_tick(uint64_t k, uint64_t hz)
{
    if (hz % 1000000 == 0 && k < UINT64_MAX / 1000000) {
        const uint64_t mhz = hz / 1000000;
        return (k * 1000000 + mhz - 1) / mhz;
    }
    const unsigned __int128 scaled = static_cast<unsigned __int128>(k) * kPicosecondsPerSecond;
    return static_cast<Time>((scaled + hz - 1) / hz);
}

// The same tick arithmetic for one clock, with its test for whole megahertz
// made once: for a model that asks at every event.
class TickClock {
public:
    TickClock() = default;
    explicit TickClock(uint64_t hz)
        : hz_(hz), mhz_(hz % 1000000 == 0 ? hz / 1000000 : 0), by_mhz_(mhz_ != 0 ? mhz_ : 1)
    {
    }
    uint64_t hz() const { return hz_; }
    uint64_t ticks_until(Time t) const;
    Time time_of_tick(uint64_t k) const;

private:
    uint64_t hz_ = 0;
    uint64_t mhz_ = 0;  // hz / 10^6 where that is whole, else 0
    WholeDivider by_mhz_;  // the divide of each tick's time, off the processor's divider
};

// Time of the first tick at or after t.
inline Time next_tick_at_or_after(Time t, uint64_t hz)
{
    uint64_t k = ticks_until(t, hz);
    Time tk = time_of_tick(k, hz);
    return tk >= t ? tk : time_of_tick(k + 1, hz);
}

inline uint64_t TickClock::ticks_until(Time t) const
{
    uint64_t product;
    if (mhz_ != 0 && !__builtin_mul_overflow(t, mhz_, &product)) {
        return product / 1000000;
    }
    return sim::ticks_until(t, hz_);
}

inline Time TickClock::time_of_tick(uint64_t k) const
{
    if (mhz_ != 0 && k < UINT64_MAX / 1000000) {
        uint64_t remainder;
        return by_mhz_.quotient(k * 1000000 + mhz_ - 1, remainder);
    }
    return sim::time_of_tick(k, hz_);
}

}  // namespace sim
