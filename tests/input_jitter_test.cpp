// A jittered input's edges: walked one after the other, asked for from
// anywhere by a signal that has answered nothing before, and counted, they
// are the same edges; and their displacement has the rms it is given. The
// cases range from a jitter far below a period to half a period per edge,
// where an edge may come before its predecessor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "input_signal.h"

namespace {

struct JitterCase {
    double frequency;
    double jitter;  // rms period jitter, seconds
    double drift;
};

class InputJitter : public ::testing::TestWithParam<JitterCase> {};

sim::InputSignal signal_of(const JitterCase& c)
{
    sim::InputSignal::Params p;
    p.frequency = c.frequency;
    p.jitter = c.jitter;
    p.drift = c.drift;
    p.seed = 11;
    return sim::InputSignal(p);
}

TEST_P(InputJitter, EdgesAreTheSameHoweverTheyAreAsked)
{
    const JitterCase c = GetParam();
    constexpr int kEdges = 20000;
    const sim::InputSignal walker = signal_of(c);
    std::vector<long double> edges;
    long double t = 0.0L;
    double sum_sq = 0.0;
    for (int i = 0; i < kEdges; ++i) {
        t = walker.next_edge_after(t);
        ASSERT_TRUE(std::isfinite(static_cast<double>(t)));
        edges.push_back(t);
        if (c.drift == 0.0) {
            const double displacement = static_cast<double>(t - static_cast<long double>(i + 1) / c.frequency);
            sum_sq += displacement * displacement;
        }
    }
    for (int i = 0; i < kEdges; ++i) {
        const long double e = edges[static_cast<std::size_t>(i)];
        ASSERT_EQ(walker.edges_until(e), static_cast<uint64_t>(i + 1)) << "edge " << i;
        ASSERT_EQ(walker.edges_until(std::nextafter(e, 0.0L)), static_cast<uint64_t>(i)) << "edge " << i;
    }
    // Asked from pseudo-random times, out of order, by a fresh signal.
    const sim::InputSignal asker = signal_of(c);
    uint64_t x = 12345;
    for (int k = 0; k < 4000; ++k) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        const long double at = edges.back() * static_cast<long double>(x >> 11) / 9007199254740992.0L;
        const auto after = std::upper_bound(edges.begin(), edges.end(), at);
        ASSERT_NE(after, edges.end());
        EXPECT_EQ(asker.next_edge_after(at), *after) << "asked at " << static_cast<double>(at);
        EXPECT_EQ(asker.edges_until(at), static_cast<uint64_t>(after - edges.begin()));
    }
    if (c.drift == 0.0 && c.jitter * c.frequency < 0.35) {
        // Each edge moves by jitter / sqrt(2): 20000 samples give it to 2 %
        // (while edges keep their order: sorted, they would seem to move less).
        EXPECT_NEAR(std::sqrt(sum_sq / kEdges), c.jitter / std::sqrt(2.0), 0.03 * c.jitter / std::sqrt(2.0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InputJitter,
                         ::testing::Values(JitterCase{10e6, 1e-9, 0.0},  // the counter's usual case
                                           JitterCase{1e6, 7.07e-7, 0.0},  // half a period per edge
                                           JitterCase{1e6, 3e-7, 0.0}, JitterCase{1e5, 2e-6, 5e4},
                                           JitterCase{10e6, 0.0, 0.5},  // drift alone
                                           // falling towards zero: past edge 12 500 the
                                           // drift's term is above half of f^2
                                           JitterCase{1e5, 0.0, -2e5}));

}  // namespace
