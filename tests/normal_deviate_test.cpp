// The noise models' normal deviate: its distribution, its largest value, and
// the strobe jitter that the synchroniser makes of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpio.h"
#include "normal_deviate.h"
#include "rcc.h"
#include "synchroniser.h"

namespace {

// Turns consecutive integers into well-spread 64-bit words, from which the first test draws a
// repeatable sample for its moments and tail counts. The second test instead picks words at the
// ends of the range, and the third leaves the drawing to sim::Synchroniser and measures the strobe
// times that a pin watcher records. The tests share no state.
uint64_t hash(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

TEST(NormalDeviate, HasTheMomentsAndTailsOfTheStandardNormal)
{
    constexpr int kDraws = 400000;
    double sum = 0, sum_sq = 0;
    int beyond[4] = {};
    for (int i = 0; i < kDraws; ++i) {
        // The second word is the hash of the first, so one index fixes both.
        const uint64_t a = hash(static_cast<uint64_t>(i));
        const double x = sim::normal_deviate(a, hash(a));
        sum += x;
        sum_sq += x * x;
        for (int k = 1; k <= 3; ++k) {
            // The tails are nested: |x| = 2.5 adds one to beyond[1] and beyond[2] but not to
            // beyond[3]; beyond[0] stays unused.
            beyond[k] += std::fabs(x) > k;
        }
    }
    EXPECT_NEAR(sum / kDraws, 0.0, 0.006);
    EXPECT_NEAR(std::sqrt(sum_sq / kDraws), 1.0, 0.004);
    // P(|x| > k) = erfc(k / sqrt 2), each within about four of its standard errors.
    const double expected[4] = {0, 0.317311, 0.045500, 0.002700};
    const double tolerance[4] = {0, 0.003, 0.0013, 0.00035};
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(static_cast<double>(beyond[k]) / kDraws, expected[k], tolerance[k]) << "beyond " << k;
    }
}

TEST(NormalDeviate, TheSmallestFirstWordGivesTheLargestValueAndTheLargestGivesNone)
{
    // 106 ln 2 is -2 ln(2^-53), so this is the radius sqrt(-2 ln u) at u = 2^-53, about 8.572,
    // with the cosine at 1.
    EXPECT_DOUBLE_EQ(sim::normal_deviate(0, 0), std::sqrt(106.0 * std::log(2.0)));
    EXPECT_LT(sim::normal_deviate(0, 0), 8.58);
    EXPECT_EQ(sim::normal_deviate(~0ULL, 12345), 0.0);
    // Half way round the circle the cosine is -1.
    EXPECT_DOUBLE_EQ(sim::normal_deviate(0, 1ULL << 63), -std::sqrt(106.0 * std::log(2.0)));
}

// Free strobes: each comes its delay after the request, displaced by the
// jitter it is given, independently from strobe to strobe.
TEST(NormalDeviate, FreeStrobesHaveTheJitterTheyAreGiven)
{
    class RisingEdges : public sim::PinWatcher {
    public:
        void pin_changed(sim::GpioPort&, int, bool level, sim::Time now) override
        {
            if (level) {
                times.push_back(now);
            }
        }
        std::vector<sim::Time> times;
    };
    sim::Scheduler scheduler;
    sim::Bus bus;
    sim::Rcc rcc(bus, scheduler);
    const sim::GpioPort::Reset reset{0, 0, 0};
    sim::GpioPort port_b(bus, rcc, 'B', reset), port_c(bus, rcc, 'C', reset), port_e(bus, rcc, 'E', reset);
    sim::InputSignal signal;
    sim::Synchroniser synchroniser(scheduler, port_c, 0, signal, port_e, 6, port_b, 8);
    sim::Synchroniser::Params p;
    p.mode = sim::Synchroniser::Mode::Free;
    p.jitter = 10e-9;
    synchroniser.set(p);
    RisingEdges strobes;
    port_e.watch(6, &strobes);

    constexpr int kStrobes = 20000;
    std::vector<sim::Time> requests;
    for (int i = 1; i <= kStrobes; ++i) {
        const sim::Time at = static_cast<sim::Time>(i) * sim::kUs;
        scheduler.run_until(at);
        requests.push_back(at);
        port_c.drive(0, 1, at);
        // The strobe has to come within this half microsecond: after the last request nothing runs
        // the scheduler further.
        scheduler.run_until(at + 500 * sim::kNs);
        port_c.drive(0, 0, at + 500 * sim::kNs);
    }
    // A mismatch must end the test, since the loop below pairs strobe i with request i by index.
    ASSERT_EQ(strobes.times.size(), static_cast<std::size_t>(kStrobes));
    double sum = 0, sum_sq = 0, lag_product = 0, previous = 0;
    for (int i = 0; i < kStrobes; ++i) {
        // Converted before subtracting, so a strobe ahead of its nominal time gives a negative d.
        const double d = static_cast<double>(strobes.times[i]) - static_cast<double>(requests[i] + p.free_delay);
        sum += d;
        sum_sq += d * d;
        lag_product += d * previous;
        previous = d;
    }
    // Times count picoseconds, so the 10 ns of jitter is 1e4.
    const double sigma_ps = 1e4;
    EXPECT_NEAR(sum / kStrobes, 0.0, 0.03 * sigma_ps);
    EXPECT_NEAR(std::sqrt(sum_sq / kStrobes), sigma_ps, 0.03 * sigma_ps);
    // Independent neighbours give a mean product near 0 with a standard error of 1/sqrt(20000) =
    // 0.007; a displacement common to all strobes would give about 1.
    EXPECT_NEAR(lag_product / kStrobes / (sigma_ps * sigma_ps), 0.0, 0.03) << "one strobe's jitter follows another's";
}

}  // namespace
