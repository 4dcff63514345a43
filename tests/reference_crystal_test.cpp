// The board's crystal off, ageing and noisy: the input as the board sees it,
// what the counter then reads, and the build-time calibration that puts it
// right.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "firmware_symbols.h"
#include "input_signal.h"
#include "rcc.h"
#include "session.h"

namespace {

constexpr double kTimerClock = 240e6;

// ------------------------------------------------------ the input in board time

struct ReferenceCase {
    const char* name;
    sim::Reference ref;
    double frequency;
};
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class InputAgainstReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(InputAgainstReference, EdgesComeWhereTheWarpedCountStepsAndTheCountFollowsTheCrystal)
{
    const ReferenceCase& c = GetParam();
    sim::InputSignal::Params p;
    p.frequency = c.frequency;
    sim::InputSignal signal(p);
    signal.set_reference(c.ref);
    const long double y = c.ref.ppm * 1e-6L;
    const long double a = c.ref.ageing_ppm_per_day * 1e-6L / 86400.0L;
    for (const long double tau : {0.25L, 3.0L, 1000.0L, 20000.0L}) {
        // The true time at board time tau, without noise: tau / (1 + y) less the ageing.
        const long double t = tau / (1.0L + y) - 0.5L * a * tau * tau;
        const long double expected = std::floor(c.frequency * t);
        const long double counted = static_cast<long double>(signal.edges_until(tau));
        EXPECT_NEAR(static_cast<double>(counted), static_cast<double>(expected), c.ref.noise.any() ? 30.0 : 1.0)
            << "at " << static_cast<double>(tau) << " s";
        // The next edge is where the count steps, not a rounding away from it.
        const long double e = signal.next_edge_after(tau);
        ASSERT_GT(e, tau);
        EXPECT_EQ(signal.edges_until(e), signal.edges_until(std::nextafter(e, 0.0L)) + 1)
            << "at " << static_cast<double>(tau) << " s";
        EXPECT_EQ(signal.edges_until(std::nextafter(e, 0.0L)), signal.edges_until(tau));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crystals, InputAgainstReference,
    ::testing::Values(ReferenceCase{"fast_2ppm", {2.0, 0.0, {}}, 10e6},
                      ReferenceCase{"slow_1000ppm", {-1000.0, 0.0, {}}, 10e6},
                      ReferenceCase{"ageing", {0.5, 10.0, {}}, 1e6},
                      ReferenceCase{"noisy", {1.0, 0.0, {0.0, 0.0, 1e-20, 0.0, 0.0}}, 10e6},
                      ReferenceCase{"slow_input", {-3.0, 1.0, {}}, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ what the counter reads

std::vector<double> readings(const sim::Reference& ref, double freq, double seconds, bool crystal = true,
                             sim::PowerLaw input_noise = {})
{
    counter::Options o;
    o.freq = freq;
    o.seconds = seconds;
    o.fast = true;
    o.no_crystal = !crystal;
    o.reference = ref;
    o.noise = input_noise;
    counter::Session s(o);
    while (s.advance(100 * sim::kMs)) {
    }
    s.finish();
    std::vector<double> out;
    for (std::size_t i = 1; i < s.evaluations().size(); ++i) {  // the restart's short window left out
        out.push_back(s.evaluations()[i].result);
    }
    return out;
}

struct CalibrationCase {
    const char* name;
    double ppm;         // the crystal's offset
    int32_t offset_hz;  // the firmware's calibration
    double reads;       // relative to the input, without the fit's own error
    double bound;       // relative
};
void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.name; }

class Calibration : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(Calibration, ReadsTheInputThroughTheCrystalAndTheOffset)
{
    const CalibrationCase& c = GetParam();
    F2_ref_offset = c.offset_hz;  // before the firmware starts; it never writes it
    const double f = 10e6;
    const std::vector<double> r = readings({c.ppm, 0.0, {}}, f, 4.5);
    ASSERT_GE(r.size(), 3u);
    for (const double v : r) {
        EXPECT_NEAR(v / f - 1.0, c.reads, c.bound) << v;
    }
}

// The offset's resolution is 1 Hz of 240 MHz; the fit itself is good to 1e-11.
constexpr double kHalfHz = 0.5 / kTimerClock;
INSTANTIATE_TEST_SUITE_P(
    Offsets, Calibration,
    ::testing::Values(CalibrationCase{"fast_2ppm_reads_2ppm_low", 2.0, 0, -2e-6 / (1 + 2e-6), 1e-11},
                      CalibrationCase{"fast_2ppm_corrected", 2.0, 480, 0.0, 1e-11},
                      CalibrationCase{"slow_1_5ppm_corrected", -1.5, -360, 0.0, 1e-11},
                      CalibrationCase{"uneven_offset_corrected_to_its_resolution", 1.234, 296, 0.0, kHalfHz},
                      CalibrationCase{"offset_on_an_exact_crystal", 0.0, 480, 2e-6, 1e-11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReferenceCrystal, TheBuildsOffsetIsTheInitialValue)
{
    // Each test has a process of its own: nothing has written the global yet.
    EXPECT_EQ(F2_ref_offset, REF_OFFSET_HZ);
}

TEST(ReferenceCrystal, AgeingMovesTheReadingsAtItsRate)
{
    // Away from simple ratios to the timer clock, where a slow change of the
    // input moves the detection ticks at once.
    const double f = 12345678.9, ageing = 5.0;  // ppm per day
    const std::vector<double> r = readings({0.0, ageing, {}}, f, 8.5);
    ASSERT_GE(r.size(), 7u);
    // Results are a second apart; the reading falls as the crystal speeds up.
    const double slope = (r.back() - r.front()) / static_cast<double>(r.size() - 1);
    EXPECT_NEAR(slope, -f * ageing * 1e-6 / 86400.0, 0.02 * f * ageing * 1e-6 / 86400.0);
}

TEST(ReferenceCrystal, WithoutTheCrystalItsErrorIsNotSeen)
{
    // The internal oscillator clocks the board then, with its own error alone
    // (the session's typical one); the crystal's 50 ppm would show as 5e-5.
    const double f = 10e6;
    const std::vector<double> r = readings({50.0, 1.0, {0, 0, 1e-20, 0, 0}}, f, 3.5, false);
    ASSERT_GE(r.size(), 2u);
    // What the fit can tell then: the strobes are aligned to the input, so a
    // sample's events are exact and its ticks quantised to one tick q of the
    // timers' clock, half the internal oscillator. A least-squares slope over
    // samples spread evenly across a window T, their errors within q/2 of
    // each other's mean however correlated, is off by at most
    // (q/2) (T/4) / (T^2/12) = 1.5 q / T: 1.5 / (32 MHz * 1 s) = 4.7e-8,
    // three orders below the crystal's error.
    const double tick = 2.0 / static_cast<double>(sim::Rcc::kHsiNominalHz);
    const double window = F2_messzeit * 1e-3;
    const double bound = 1.5 * tick / window;
    for (const double v : r) {
        EXPECT_NEAR(v / (f / (1.0 + sim::kTypicalHsiPpm * 1e-6)) - 1.0, 0.0, bound) << v;
    }
}

TEST(ReferenceCrystal, ItsNoiseIsItsOwnNotTheInputs)
{
    // Same coefficients and seed on both: a shared noise would cancel and
    // leave the ideal count; independent ones add. White FM this strong moves
    // the input by cycles in a hundred seconds.
    const sim::PowerLaw h{0.0, 0.0, 1e-14, 0.0, 0.0};
    sim::InputSignal::Params p;
    p.frequency = 10e6;
    sim::InputSignal input_only(p), both(p);
    input_only.set_noise(h);
    both.set_noise(h);
    both.set_reference({0.0, 0.0, h});
    double moved_alone = 0.0, moved_both = 0.0;
    for (int k = 1; k <= 10; ++k) {
        const long double tau = 10.0L * k;
        const double ideal = 1e7 * static_cast<double>(tau);
        moved_alone += std::fabs(static_cast<double>(input_only.edges_until(tau)) - ideal);
        moved_both += std::fabs(static_cast<double>(both.edges_until(tau)) - ideal);
    }
    EXPECT_GT(moved_alone, 20.0);
    EXPECT_GT(moved_both, 0.5 * moved_alone);
}

}  // namespace
