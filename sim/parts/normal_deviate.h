// A standard normal deviate from two words of a hash, by Box and Muller, in
// double precision: the noise models scale it by at most a millisecond (the
// strobe's jitter; the input's is at most a microsecond), so its rounding,
// 2^-52 of it, is at most 2 * 10^-6 ps, far below the picosecond that virtual
// time resolves. The double functions take no long argument reduction (the
// long double cosine does, for every argument beyond pi / 4).
#pragma once
#include <cmath>
#include <cstdint>

namespace sim {

// From the top 53 bits of each word: u1 in (0, 1], u2 in [0, 1). The largest
// deviate, at u1 = 2^-53, is sqrt(106 ln 2) = 8.57.
inline double normal_deviate(uint64_t a, uint64_t b)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double u1 = (static_cast<double>(a >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(b >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
}

}  // namespace sim
