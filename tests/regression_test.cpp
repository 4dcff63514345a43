// The least-squares estimator: exact results where the arithmetic is exact,
// the described rounding order where it is not, and the degenerate windows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "firmware_symbols.h"

namespace {

class Regression : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemTimerClock = 240000000;
        F2_ref_offset = 0;
        loesche_regression();
    }
    static double window(uint32_t samples, uint32_t events, uint32_t ticks)
    {
        for (uint32_t i = 0; i < samples; ++i) {
            addiere_messpunkt(events, ticks);
        }
        berechne_frequenz();
        return F2_ergebnis;
    }
};

uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The fit of n evenly spaced samples (a events, b ticks each), written from the
// closed coordinates x_i = i*a, y_i = i*b rather than from running sums, with
// the rounding order of the evaluation: every double operation rounded alone.
double reference_fit(uint64_t n, uint64_t a, uint64_t b, double r)
{
    volatile double sxy = 0.0, sxx = 0.0;  // volatile: no reassociation, no excess precision
    uint64_t sx = 0, sy = 0;
    for (uint64_t i = 1; i <= n; ++i) {
        const uint64_t x = i * a, y = i * b;
        sx += x;
        sy += y;
        sxy = sxy + static_cast<double>(x * y);
        sxx = sxx + static_cast<double>(x * x);
    }
    const double dn = static_cast<double>(n);
    const double xq = static_cast<double>(sx) / dn;
    const double yq = static_cast<double>(sy) / dn;
    const double mean_square = xq * xq;
    const double d = sxx - dn * mean_square;
    const double mean_product = xq * yq;
    const double slope = (sxy - dn * mean_product) / d;
    return r / slope;
}

struct ExactCase {
    const char* name;
    uint32_t samples, events, ticks;
    double expected;
    uint32_t points;  // samples with events: those without are no points of the fit
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class RegressionExact : public Regression, public ::testing::WithParamInterface<ExactCase> {};

TEST_P(RegressionExact, GivesTheExactFrequency)
{
    const ExactCase& c = GetParam();
    EXPECT_EQ(bits(window(c.samples, c.events, c.ticks)), bits(c.expected))
        << "got " << F2_ergebnis << ", want " << c.expected;
    EXPECT_EQ(reg_n, c.points);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RegressionExact,
    ::testing::Values(
        // a single point: the plain ratio 10 / 240 * 240 MHz
        ExactCase{"OneSample", 1, 10, 240, 10000000.0, 1},
        // evenly spaced points, small enough for every sum to be exact
        ExactCase{"ThousandSamples", 1000, 10, 240, 10000000.0, 1000},
        // no events at all: no point, the ratio of the totals is 0
        ExactCase{"NoEvents", 1000, 0, 240, 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Regression, SamplesWithoutEventsAfterTheLastPointWaitForTheNext)
{
    // One sample of 3 events, then 999 without: one point, so the result is
    // the plain ratio of its 3 events over its 240 ticks. The ticks of the
    // samples after it belong to the next point, in this window or the next,
    // so that a window spans from an event to an event (a slow input's one
    // event a window then gives its period, not the window's length).
    addiere_messpunkt(3, 240);
    for (int i = 0; i < 999; ++i) {
        addiere_messpunkt(0, 240);
    }
    berechne_frequenz();
    EXPECT_EQ(F2_ergebnis, 3000000.0);
    EXPECT_EQ(reg_n, 1u);
    loesche_regression();
    addiere_messpunkt(1, 240);
    EXPECT_EQ(reg_yi, 1000u * 240u);
}

TEST_F(Regression, SamplesWithoutEventsAddOnlyTheirTicks)
{
    // Strobes not aligned to a slow input: one event every k samples. The
    // points are the samples that found an event, their y all the ticks up to
    // them, so the slope is exactly the events' spacing; taken as points, the
    // empty samples would make a staircase and a slope a third too steep.
    constexpr uint32_t k = 333333;
    for (int event = 0; event < 3; ++event) {
        for (uint32_t i = 1; i < k; ++i) {
            addiere_messpunkt(0, 240);
        }
        addiere_messpunkt(1, 240);
    }
    berechne_frequenz();
    EXPECT_EQ(reg_n, 3u);
    EXPECT_EQ(reg_yi, 3ull * k * 240);
    EXPECT_EQ(bits(F2_ergebnis), bits(240e6 / (240.0 * k)));  // 3.000003 Hz
}

struct RoundedCase {
    const char* name;
    uint32_t events;
    double nominal;
    double error_low, error_high;  // expected rounding error of the double sums, Hz
};
void PrintTo(const RoundedCase& c, std::ostream* os) { *os << c.name; }

class RegressionMillionSamples : public Regression, public ::testing::WithParamInterface<RoundedCase> {};

TEST_P(RegressionMillionSamples, RoundsInTheDescribedOrder)
{
    const RoundedCase& c = GetParam();
    const double got = window(1000000, c.events, 240);
    const double want = reference_fit(1000000, c.events, 240, 240000000.0);
    EXPECT_EQ(bits(got), bits(want)) << std::hexfloat << got << " vs " << want;

    // The sums of products are rounded, so the result is not the nominal
    // frequency, but off by the small amount this order of operations gives.
    EXPECT_GT(got - c.nominal, c.error_low);
    EXPECT_LT(got - c.nominal, c.error_high);

    char text[50];
    std::snprintf(text, sizeof text, "%16.10E", got);
    EXPECT_STREQ(text, c.events == 10 ? "1.0000000000E+07" : "1.0000000000E+08");
}

INSTANTIATE_TEST_SUITE_P(Windows, RegressionMillionSamples,
                         ::testing::Values(RoundedCase{"TenMegahertz", 10, 1e7, 1.5e-5, 3.5e-5},
                                           RoundedCase{"HundredMegahertz", 100, 1e8, 0.8e-4, 2.0e-4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Regression, ReferenceTellsOrdersOfOperationApart)
{
    // Guards the reference against being blind to the order: the textbook
    // form of the same fit, n*Sxy - Sx*Sy over n*Sxx - Sx^2, rounds
    // differently and lands on other low bits of the 10 MHz window.
    volatile double sxy = 0.0, sxx = 0.0;
    uint64_t sx = 0, sy = 0;
    for (uint64_t i = 1; i <= 1000000; ++i) {
        sx += i * 10;
        sy += i * 240;
        sxy = sxy + static_cast<double>(i * 10 * i * 240);
        sxx = sxx + static_cast<double>(i * 10 * i * 10);
    }
    const double n = 1e6, dx = static_cast<double>(sx), dy = static_cast<double>(sy);
    const double textbook = 240000000.0 / ((n * sxy - dx * dy) / (n * sxx - dx * dx));
    EXPECT_NE(bits(reference_fit(1000000, 10, 240, 240000000.0)), bits(textbook));
}

TEST_F(Regression, OffsetIsAWrapping32BitSumWithTheTimerClock)
{
    F2_ref_offset = -1000;
    window(1000, 10, 240);
    EXPECT_EQ(F2_ref_frequenz, 239999000.0);
    EXPECT_EQ(F2_ergebnis, 239999000.0 / 24.0);

    // The sum wraps modulo 2^32 and is taken as unsigned.
    loesche_regression();
    SystemTimerClock = 500;
    F2_ref_offset = -1000;
    window(1, 1, 1);
    EXPECT_EQ(F2_ref_frequenz, 4294966796.0);
}

TEST_F(Regression, DegenerateWindowsGiveWhatIeeeArithmeticGives)
{
    // No tick captured: the slope is 0 and the result infinite.
    EXPECT_EQ(window(1000, 10, 0), INFINITY);
    loesche_regression();
    // A sample without events or ticks is no point: a window of none has
    // no mean to form, and gives 0 Hz without dividing 0 by 0.
    EXPECT_EQ(window(1, 0, 0), 0.0);
    EXPECT_EQ(reg_xq, 0.0);
    EXPECT_EQ(reg_yq, 0.0);
}

TEST_F(Regression, ClearingResetsTheAccumulatorsOnly)
{
    window(1000, 10, 240);
    reg_ereignisse = 1000;
    loesche_regression();
    EXPECT_EQ(reg_n, 0u);
    EXPECT_EQ(reg_xi, 0u);
    EXPECT_EQ(reg_yi, 0u);
    EXPECT_EQ(reg_sum_xi, 0u);
    EXPECT_EQ(reg_sum_yi, 0u);
    EXPECT_EQ(bits(reg_sum_xiyi), bits(0.0));
    EXPECT_EQ(bits(reg_sum_xi2), bits(0.0));
    EXPECT_EQ(bits(reg_xq), bits(0.0));
    EXPECT_EQ(bits(reg_yq), bits(0.0));
    // the diagnostic, the reference and the result survive
    EXPECT_EQ(reg_ereignisse, 1000u);
    EXPECT_EQ(F2_ref_frequenz, 240000000.0);
    EXPECT_EQ(F2_ergebnis, 10000000.0);
}

}  // namespace
