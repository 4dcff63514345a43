// The divider by a kept reciprocal against the processor's division, where
// its one correction matters: remainders at 0 and at d - 1, numerators at
// the top of the range, divisors of one bit and of all bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "whole_divider.h"

TEST(WholeDivider, GivesTheQuotientAndRemainderOfEveryNumerator)
{
    const std::vector<uint64_t> divisors = {1,       2,           3,           7,          100000,
                                            240000000, (1ULL << 40) - 1, 1ULL << 40, (1ULL << 63) + 1,
                                            UINT64_MAX - 1, UINT64_MAX};
    std::mt19937_64 rng(11);
    for (const uint64_t d : divisors) {
        const sim::WholeDivider divider(d);
        std::vector<uint64_t> numerators = {0, 1, d - 1, d, d + 1, 2 * d - 1, 2 * d, 1ULL << 53, UINT64_MAX - 1,
                                            UINT64_MAX, UINT64_MAX - UINT64_MAX % d, UINT64_MAX - UINT64_MAX % d - 1};
        for (int i = 0; i < 2000; ++i) {
            const uint64_t n = rng() >> (i % 64);
            numerators.push_back(n);
            numerators.push_back(n - n % d);  // remainder 0
        }
        for (const uint64_t n : numerators) {
            uint64_t r = 0;
            const uint64_t q = divider.quotient(n, r);
            ASSERT_EQ(q, n / d) << n << " / " << d;
            ASSERT_EQ(r, n % d) << n << " % " << d;
        }
    }
}
