// A step of one unit in the last place is std::nextafter's, at the edges of
// the format as in the middle: where the significand carries into the
// exponent, at the smallest normal number, at zero, infinity and NaN. The
// floor as an integer is the library's in every rounding mode.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "long_double_steps.h"

namespace {

constexpr long double kInf = std::numeric_limits<long double>::infinity();

bool same(long double a, long double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return std::memcmp(&a, &b, 10) == 0;  // the sign of zero too
}

std::vector<long double> values()
{
    std::vector<long double> v = {0.0L, -0.0L, 1.0L, -1.0L, 2.0L, 0.5L, 3.0L, 1e5L, 3.3e-9L, 0.1L,
                                  LDBL_MIN, 2.0L * LDBL_MIN, LDBL_MAX, -LDBL_MAX, LDBL_TRUE_MIN,
                                  std::numeric_limits<long double>::denorm_min() * 12345.0L, kInf, -kInf,
                                  std::numeric_limits<long double>::quiet_NaN()};
    // Both neighbours of every power of two from the subnormals to the top.
    for (int e = LDBL_MIN_EXP - 3; e <= LDBL_MAX_EXP - 1; e += 7) {
        const long double p = std::ldexp(1.0L, e);
        v.push_back(p);
        v.push_back(std::nextafter(p, kInf));
        v.push_back(std::nextafter(p, -kInf));
        v.push_back(-p);
    }
    v.push_back(std::nextafter(LDBL_MIN, kInf));
    return v;
}

TEST(LongDoubleStep, IsTheLibrarysStepEverywhere)
{
    for (const long double x : values()) {
        EXPECT_TRUE(same(sim::next_up(x), std::nextafter(x, kInf))) << static_cast<double>(x);
        EXPECT_TRUE(same(sim::next_down(x), std::nextafter(x, -kInf))) << static_cast<double>(x);
    }
}

TEST(LongDoubleFloor, IsTheLibrarysInEveryRoundingMode)
{
    const long double cases[] = {0.0L, -0.0L, 0.5L, -0.5L, 1.0L, -1.0L, 1.5L, -1.5L, 2.5L, -2.5L, 0.999999999L,
                                 -1e-30L, 1e-30L, 12345678.75L, -12345678.25L, 1e18L + 0.5L, -1e18L - 0.5L,
                                 4.5e18L, -4.5e18L, 4.61e18L, -4.61e18L, 9.2e18L, -9.2e18L};
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        for (const long double x : cases) {
            EXPECT_EQ(sim::floor_integer(x), static_cast<int64_t>(std::floor(x)))
                << static_cast<double>(x) << " in mode " << mode;
        }
    }
    std::fesetround(FE_TONEAREST);
}

}  // namespace
