// A time in seconds (a double) plus a delay in picoseconds, as the whole
// picosecond that the long double expression
//     llround(static_cast<long double>(seconds) * 1e12L + delay)
// gives, worked out in integers: each long double step is rounded to its
// 64-bit significand, to nearest and to even on a tie, as the x87 does, and
// the last step rounds halves away from zero. The long double path is a chain
// of slow x87 steps (a multiply by a constant loaded from memory, conversions
// in and out) in the strobe's path; this is a few integer operations.
//
// Only for the range the strobes need: a positive normal time with a delay
// below 2^63 ps, and a result below 2^62 ps. Elsewhere, and where long double
// is not the x87's format, it answers false and the caller takes the long
// double expression.
#pragma once
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "sim_time.h"

namespace sim {

namespace extended_detail {

// v as a 64-bit significand times 2^e, rounded to nearest, ties to even;
// e grows by the bits dropped.
inline uint64_t round_to_significand(unsigned __int128 v, int& e)
{
    const uint64_t high = static_cast<uint64_t>(v >> 64);
    if (high == 0) {
        return static_cast<uint64_t>(v);  // fits: exact
    }
    const int shift = 64 - __builtin_clzll(high);  // bits above the 64 kept
    const unsigned __int128 dropped = v & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    unsigned __int128 kept = v >> shift;
    e += shift;
    if (dropped > half || (dropped == half && (kept & 1) != 0)) {
        ++kept;
        if ((kept >> 64) != 0) {  // carried out to 2^64: 2^63 one place up, exactly
            kept >>= 1;
            ++e;
        }
    }
    return static_cast<uint64_t>(kept);
}

}  // namespace extended_detail

inline bool extended_picoseconds(double seconds, Time delay, Time& out)
{
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
    uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    const unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7FFu;
    if ((bits >> 63) != 0 || biased == 0 || biased == 0x7FFu || delay >= (1ULL << 63)) {
        return false;  // negative, zero, subnormal, infinite or not a number; or a delay out of range
    }
    // seconds = significand * 2^e exactly, and its product with 10^12 in
    // 128 bits (under 2^93).
    const uint64_t significand = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    int e = static_cast<int>(biased) - 1075;
    const uint64_t product =
        extended_detail::round_to_significand(static_cast<unsigned __int128>(significand) * kS, e);
    if (e > 0 || e < -64) {
        return false;  // at or above 2^63 ps, or below a picosecond where the delay's bits would not fit
    }
    // The sum, exact in units of 2^e (the delay shifted by at most 64 bits
    // stays below 2^127), then rounded to the significand again.
    const unsigned __int128 sum =
        static_cast<unsigned __int128>(product) + (static_cast<unsigned __int128>(delay) << -e);
    const uint64_t total = extended_detail::round_to_significand(sum, e);
    if (e >= 0) {
        return false;  // a whole number of at least 2^63 ps
    }
    // Rounded to a whole picosecond, halves up (the value is positive).
    const int fraction_bits = -e;
    const uint64_t whole = fraction_bits >= 64 ? 0 : total >> fraction_bits;
    const unsigned __int128 fraction =
        static_cast<unsigned __int128>(total) & ((static_cast<unsigned __int128>(1) << fraction_bits) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (fraction_bits - 1);
    const uint64_t rounded = whole + (fraction >= half ? 1 : 0);
    if (rounded >= (1ULL << 62)) {
        return false;
    }
    out = rounded;
    return true;
#else
    (void)seconds;
    (void)delay;
    (void)out;
    return false;
#endif
}

}  // namespace sim
