// The input's disturbances: lost edges are edges of the undisturbed signal
// that are missing, spurious ones come at their rate, a step changes the
// frequency with the phase running on, and every way of asking (the count,
// the next edge, the pin level, TIM15) sees the same edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "board.h"
#include "input_signal.h"
#include "stm32h7xx_hal.h"

namespace {

using Disturbances = sim::InputSignal::Disturbances;

sim::InputSignal signal_of(const sim::InputSignal::Params& p, const Disturbances& d, const sim::PowerLaw& noise = {})
{
    sim::InputSignal s(p);
    s.set_noise(noise);
    s.set_disturbances(d);
    return s;
}

// A steady signal's edge and count are computed in double: they agree to
// within its rounding at the edge's time, far below a period.
long double rounding(long double t) { return t * 4e-16L + 1e-20L; }

// The edges in (from, to], one after the other.
std::vector<long double> walk(const sim::InputSignal& s, long double from, long double to)
{
    std::vector<long double> edges;
    for (long double t = s.next_edge_after(from); t <= to; t = s.next_edge_after(t + rounding(t))) {
        edges.push_back(t);
    }
    return edges;
}

// Each walked edge is counted at its time and not just before it, and the
// line rises there: low a picosecond before, high a picosecond after.
void expect_counted_and_rising(const sim::InputSignal& s, const std::vector<long double>& edges, uint64_t before,
                               bool check_level)
{
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const long double e = edges[i];
        ASSERT_EQ(s.edges_until(e + rounding(e)), before + i + 1) << "edge " << i;
        ASSERT_EQ(s.edges_until(e - rounding(e)), before + i) << "edge " << i;
        if (check_level) {
            const sim::Time ps = static_cast<sim::Time>(std::floor(e * 1e12L));
            ASSERT_FALSE(s.level_at(ps - 1)) << "edge " << i << " at " << static_cast<double>(e);
            ASSERT_TRUE(s.level_at(ps + 2)) << "edge " << i << " at " << static_cast<double>(e);
        }
    }
}

struct LossCase {
    const char* name;
    double frequency, jitter, drift, miss;
    bool noise;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LostEdges : public ::testing::TestWithParam<LossCase> {};

// Over a stretch of a few thousand edges: the kept ones are exactly edges of
// the same signal without losses (same seed: the jitter's draws and the
// noise are untouched by the losses), about 1 - P of them, and the count
// and the next edge agree on them.
TEST_P(LostEdges, KeptEdgesAreTheUndisturbedOnesCountedOneByOne)
{
    const LossCase& c = GetParam();
    sim::InputSignal::Params p;
    p.frequency = c.frequency;
    p.jitter = c.jitter;
    p.drift = c.drift;
    p.seed = 7;
    sim::PowerLaw noise;
    if (c.noise) {
        noise.h0 = 1e-20;
    }
    const long double from = 0.5L, to = from + 4000.0L / c.frequency;
    const sim::InputSignal lossy = signal_of(p, {{}, c.miss, 0.0}, noise);
    const sim::InputSignal whole = signal_of(p, {}, noise);
    const std::vector<long double> kept = walk(lossy, from, to);
    const std::vector<long double> all = walk(whole, from, to);
    const std::set<long double> undisturbed(all.begin(), all.end());
    for (long double e : kept) {
        ASSERT_TRUE(undisturbed.count(e)) << "an edge at " << static_cast<double>(e) << " that the signal does not have";
    }
    const double n = static_cast<double>(all.size());
    const double sigma = std::sqrt(n * c.miss * (1.0 - c.miss));
    EXPECT_NEAR(static_cast<double>(kept.size()), n * (1.0 - c.miss), 5.0 * sigma);
    expect_counted_and_rising(lossy, kept, lossy.edges_until(from), c.jitter == 0.0 && !c.noise);
    // Another seed loses other edges.
    p.seed = 8;
    const sim::InputSignal other = signal_of(p, {{}, c.miss, 0.0}, noise);
    p.seed = 7;
    EXPECT_NE(walk(other, from, to), walk(signal_of(p, {}, noise), from, to));
    // The same seed the same ones, asked for afresh.
    EXPECT_EQ(walk(signal_of(p, {{}, c.miss, 0.0}, noise), from, to), kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LostEdges,
    ::testing::Values(LossCase{"HalfAt1kHz", 1e3, 0.0, 0.0, 0.5, false},
                      LossCase{"MostAt10MHz", 10e6, 0.0, 0.0, 0.97, false},
                      LossCase{"FewJittered", 1e6, 2e-7, 0.0, 0.05, false},       // edges reorder
                      LossCase{"NearlyAllJittered", 1e6, 5e-8, 0.0, 0.995, false},  // windows with none kept
                      LossCase{"Drifting", 1e5, 0.0, 1e3, 0.3, false},
                      LossCase{"Noisy", 1e6, 0.0, 0.0, 0.5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Spurious edges come on top of every edge of the signal, at their rate in
// board time, and are rising edges of the line like the others.
TEST(SpuriousEdges, AddTheirRateOnTopOfTheSignal)
{
    constexpr double kRate = 200.0, kSeconds = 1.0;
    constexpr int kSeeds = 50;
    sim::InputSignal::Params p;
    p.frequency = 1e3;
    uint64_t added = 0;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        p.seed = static_cast<uint64_t>(seed);
        const sim::InputSignal noisy = signal_of(p, {{}, 0.0, kRate});
        const sim::InputSignal clean = signal_of(p, {});
        const std::vector<long double> edges = walk(noisy, 0.0L, kSeconds);
        const uint64_t extra = noisy.edges_until(kSeconds) - clean.edges_until(kSeconds);
        ASSERT_EQ(edges.size(), noisy.edges_until(kSeconds));
        // Every edge of the clean signal is still there.
        const std::vector<long double> kept = walk(clean, 0.0L, kSeconds);
        ASSERT_TRUE(std::includes(edges.begin(), edges.end(), kept.begin(), kept.end())) << "seed " << seed;
        if (seed <= 3) {
            expect_counted_and_rising(noisy, edges, 0, true);
        }
        added += extra;
    }
    // Poisson: the sum over the seeds has the mean as its variance; the
    // 2 ns dead time after each changes the rate by 4e-7.
    const double mean = kRate * kSeconds * kSeeds;
    EXPECT_NEAR(static_cast<double>(added), mean, 4.0 * std::sqrt(mean));
}

struct StepCase {
    const char* name;
    double f1, at, f2, drift, jitter;
};
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class FrequencyStep : public ::testing::TestWithParam<StepCase> {};

// Before the step the edges follow the first frequency, after it the second,
// the phase running on: the count at any time is the phase's whole cycles,
// none lost or doubled at the step.
TEST_P(FrequencyStep, TheCountFollowsBothFrequenciesWithTheirPhaseContinuous)
{
    const StepCase& c = GetParam();
    sim::InputSignal::Params p;
    p.frequency = c.f1;
    p.drift = c.drift;
    p.jitter = c.jitter;
    const sim::InputSignal s = signal_of(p, {{{c.at, c.f2}}, 0.0, 0.0});
    auto phase = [&](long double t) {
        const long double a = std::min<long double>(t, c.at), b = std::max<long double>(t - c.at, 0.0L);
        return c.f1 * a + 0.5L * c.drift * a * a + (c.f2 + c.drift * 0.0L) * b + 0.5L * c.drift * b * b;
    };
    // Times a quarter of a cycle clear of an edge: there the count is certain.
    for (long double t = c.at - 20.25L / c.f1; t < c.at + 20.0L / c.f2; t += 0.25L / std::max(c.f1, c.f2)) {
        const long double ph = phase(t);
        const long double fraction = ph - std::floor(ph);
        if (fraction > 0.2L && fraction < 0.8L) {
            ASSERT_EQ(s.edges_until(t), static_cast<uint64_t>(std::floor(ph))) << "at " << static_cast<double>(t);
        }
    }
    // The edges around the step are exactly one per whole cycle.
    const std::vector<long double> edges = walk(s, c.at - 10.0L / c.f1, c.at + 10.0L / c.f2);
    expect_counted_and_rising(s, edges, s.edges_until(c.at - 10.0L / c.f1), c.jitter == 0.0);
    if (c.jitter == 0.0 && c.drift == 0.0) {
        const long double at_step = static_cast<long double>(c.at) * c.f1;
        const long double first_after = c.at + (std::floor(at_step) + 1.0L - at_step) / c.f2;
        const auto after = std::upper_bound(edges.begin(), edges.end(), static_cast<long double>(c.at));
        ASSERT_NE(after, edges.end());
        EXPECT_NEAR(static_cast<double>(*after), static_cast<double>(first_after), 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrequencyStep,
    ::testing::Values(StepCase{"UpMidCycle", 1e3, 0.5004, 3e3, 0.0, 0.0},
                      StepCase{"DownMidCycle", 10e6, 0.25000003, 4e6, 0.0, 0.0},
                      StepCase{"WithDrift", 1e3, 0.5004, 2e3, 50.0, 0.0},
                      StepCase{"WithJitter", 1e5, 0.1000041, 3e5, 0.0, 1e-9}),
    [](const auto& info) { return std::string(info.param.name); });

// TIM15 counting PE5 sees the disturbed edges: its update comes at the
// 100th edge the model gives, lost and spurious ones included.
class Tim15Faults : public ::testing::Test {
protected:
    sim::Board board{sim::BoardConfig{true, true}};
    void SetUp() override
    {
        RCC->APB2ENR |= RCC_APB2ENR_TIM15EN;
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOEEN;
        GPIOE->MODER = (GPIOE->MODER & ~0xC00u) | 0x800u;  // PE5 alternate
        GPIOE->AFR[0] |= 0x00400000u;                      // AF4
        TIM15->SMCR |= 0x50;                               // trigger TI1FP1
        TIM15->SMCR |= 0x07;                               // external clock mode 1
    }
};

TEST_F(Tim15Faults, TheCounterAndItsUpdateFollowTheModelsEdges)
{
    board.signal.set({1e6, 0.5, 0, 0, {}, 3});
    board.signal.set_disturbances({{{0.0015, 2e6}}, 0.4, 2e4});
    TIM15->ARR = 99;
    TIM15->CR1 |= TIM_CR1_CEN;
    const sim::Time start = board.now();
    long double edge = sim::to_seconds(start);
    for (int i = 0; i < 100; ++i) {
        edge = board.signal.next_edge_after(edge);
    }
    const sim::Time at = sim::from_seconds(static_cast<double>(edge));
    board.run_until(at - 50 * sim::kNs);
    EXPECT_EQ(board.tim15.updates(), 0u);
    EXPECT_EQ(board.tim15.counter(board.now()), 99u);
    board.run_until(at + 50 * sim::kNs);
    EXPECT_EQ(board.tim15.updates(), 1u);
    // And on, across the step, the counter against the model's count.
    for (int k = 1; k <= 20; ++k) {
        board.run_until(start + k * 100 * sim::kUs + 333 * sim::kNs);
        const uint64_t edges = board.signal.edges_until(sim::to_seconds(board.now())) -
                               board.signal.edges_until(sim::to_seconds(start));
        EXPECT_NEAR(static_cast<double>(board.tim15.counter(board.now()) + 100 * board.tim15.updates()),
                    static_cast<double>(edges), 1.0)
            << "at " << k * 100 << " us";
    }
}

}  // namespace
