// A time in seconds (a double) plus a delay in picoseconds, as the whole
// picosecond that the long double expression
//     llround(static_cast<long double>(seconds) * 1e12L + delay)
// gives, worked out in integers: each long double step is rounded to its
// 64-bit significand, to nearest and to even on a tie, as the x87 does, and
// the last step rounds halves away from zero. The long double path is a chain
// of slow x87 steps (a multiply by a constant loaded from memory, conversions
// in and out) in the strobe's path; this is a few integer operations.
//
// Only for the range the strobes need: a positive normal time of at least a
// picosecond, a delay below 2^62 ps and a result below 2^62 ps. Elsewhere,
// and where long double is not the x87's format, it answers false and the
// caller takes the long double expression.
#pragma once
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "sim_time.h"

namespace sim {

inline bool extended_picoseconds(double seconds, Time delay, Time& out)
{
#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
    uint64_t bits;
    std::memcpy(&bits, &seconds, sizeof bits);
    const unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7FFu;
    if ((bits >> 63) != 0 || biased == 0 || biased == 0x7FFu || delay >= (1ULL << 62)) {
        return false;  // negative, zero, subnormal, infinite or not a number; or a delay out of range
    }
    // seconds = significand * 2^e exactly; its product with 10^12 has 92 or
    // 93 bits, so its top word is never zero and 28 or 29 bits are dropped.
    const uint64_t significand = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    int e = static_cast<int>(biased) - 1075;
    const unsigned __int128 exact = static_cast<unsigned __int128>(significand) * kS;
    const uint64_t high = static_cast<uint64_t>(exact >> 64);
    const uint64_t low = static_cast<uint64_t>(exact);
    const int shift = 64 - __builtin_clzll(high);  // 28 or 29
    uint64_t product = (high << (64 - shift)) | (low >> shift);
    const uint64_t dropped = low & ((1ULL << shift) - 1);
    const uint64_t half = 1ULL << (shift - 1);
    e += shift;
    if (dropped > half || (dropped == half && (product & 1) != 0)) {  // to nearest, ties to even
        if (++product == 0) {  // carried out to 2^64: 2^63 one place up, exactly
            product = 1ULL << 63;
            ++e;
        }
    }
    // The product is whole + fraction / 2^f picoseconds; the delay adds to
    // the whole part. A product of a picosecond or more below 2^63 ps has
    // 1 to 63 fraction bits.
    const int f = -e;
    if (f <= 0 || f >= 64) {
        return false;
    }
    uint64_t whole = (product >> f) + delay;
    uint64_t fraction = product & ((1ULL << f) - 1);
    if (whole >= (1ULL << 62)) {
        return false;
    }
    // The sum's significand has the whole part's bits and f fraction bits:
    // beyond 64 the lowest are rounded off, to nearest, ties to even (at
    // most f - 2 of them, as the whole part is below 2^62).
    int fraction_bits = f;
    const int width = (whole == 0 ? 0 : 64 - __builtin_clzll(whole)) + f;
    if (width > 64) {
        const int cut = width - 64;
        const uint64_t rest = fraction & ((1ULL << cut) - 1);
        const uint64_t midway = 1ULL << (cut - 1);
        fraction >>= cut;
        fraction_bits -= cut;
        if (rest > midway || (rest == midway && (fraction & 1) != 0)) {
            if (++fraction == (1ULL << fraction_bits)) {  // carried into the whole part
                fraction = 0;
                ++whole;
            }
        }
    }
    // Rounded to a whole picosecond, halves up (the value is positive).
    const uint64_t rounded = whole + (fraction >= (1ULL << (fraction_bits - 1)) ? 1 : 0);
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
