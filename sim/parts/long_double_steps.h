// Long double steps the edge searches take at every count and strobe, made
// without a library call or a switch of the x87 rounding mode (each switch
// stalls the x87 unit), with the library's results:
// - one unit in the last place up or down (std::nextafter towards +/- infinity),
//   where the x87 format makes it a carry in the significand;
// - the nearest integer in the current rounding mode (std::llrintl), and the
//   floor as an integer (static_cast<int64_t>(std::floor(x))).
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sim {

#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
namespace ulp_detail {
// The 80-bit format: 64-bit significand with an explicit integer bit, then
// sign and 15-bit exponent.
struct Bits {
    uint64_t significand;
    uint16_t sign_exponent;
};
inline Bits bits_of(long double x)
{
    Bits b;
    std::memcpy(&b.significand, &x, 8);
    std::memcpy(&b.sign_exponent, reinterpret_cast<const char*>(&x) + 8, 2);
    return b;
}
inline long double from_bits(Bits b)
{
    long double x = 0.0L;  // the padding bytes stay zero
    std::memcpy(&x, &b.significand, 8);
    std::memcpy(reinterpret_cast<char*>(&x) + 8, &b.sign_exponent, 2);
    return x;
}
constexpr uint64_t kIntegerBit = 1ULL << 63;
constexpr uint16_t kMaxExponent = 0x7FFE;  // of a finite number
}  // namespace ulp_detail

// Positive normal numbers, the only ones the searches step, take the short
// path; everything else (zero, subnormals, negatives, the largest finite
// number, infinities, NaN) is the library's.
inline long double next_up(long double x)
{
    using namespace ulp_detail;
    Bits b = bits_of(x);
    if (b.sign_exponent >= 1 && b.sign_exponent <= kMaxExponent && (b.significand & kIntegerBit) != 0 &&
        !(b.sign_exponent == kMaxExponent && b.significand == ~0ULL)) {
        if (++b.significand == 0) {
            b.significand = kIntegerBit;  // carried into the exponent
            ++b.sign_exponent;
        }
        return from_bits(b);
    }
    return std::nextafter(x, std::numeric_limits<long double>::infinity());
}

inline long double next_down(long double x)
{
    using namespace ulp_detail;
    Bits b = bits_of(x);
    if (b.sign_exponent > 1 && b.sign_exponent <= kMaxExponent && (b.significand & kIntegerBit) != 0) {
        if (b.significand-- == kIntegerBit) {
            b.significand = ~0ULL;  // borrowed from the exponent
            --b.sign_exponent;
        }
        return from_bits(b);
    }
    if (b.sign_exponent == 1 && b.significand > kIntegerBit) {
        --b.significand;  // still normal, the smallest exponent
        return from_bits(b);
    }
    return std::nextafter(x, -std::numeric_limits<long double>::infinity());
}

// One x87 store in the current rounding mode: the instruction llrintl ends in.
inline long long nearest_integer(long double x)
{
    long long r;
    __asm__("fistpll %0" : "=m"(r) : "t"(x) : "st");
    return r;
}
#else
inline long long nearest_integer(long double x) { return __builtin_llrintl(x); }
inline long double next_up(long double x) { return std::nextafter(x, std::numeric_limits<long double>::infinity()); }
inline long double next_down(long double x) { return std::nextafter(x, -std::numeric_limits<long double>::infinity()); }
#endif

// Whatever the rounding mode, the nearest integer is the floor or one above.
inline int64_t floor_integer(long double x)
{
    if (x > -4.6e18L && x < 4.6e18L) {  // and not NaN
        int64_t r = nearest_integer(x);
        if (static_cast<long double>(r) > x) {
            --r;
        }
        return r;
    }
    return static_cast<int64_t>(std::floor(x));
}

}  // namespace sim
