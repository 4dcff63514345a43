// The whole counter on a board whose crystal starts late or whose PLL1 never
// locks: "Quarz fehlt" whenever the clock that runs is not PLL1 from the
// crystal, and then results against the internal oscillator.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_run.h"

namespace {

constexpr double kHsiPpm = 3000.0;
// Half a tick of the 32 MHz fallback timer clock over the one-second window,
// relative: what the fit's result is held to without the crystal.
constexpr double kFallbackTolerance = 0.5 / 32e6;

struct Fallback {
    const char* name;
    double freq;
    double crystal_start;  // s; 0: at once
    bool pll_no_lock;
    bool falls_back;
};
void PrintTo(const Fallback& c, std::ostream* os) { *os << c.name; }

class ClockFallback : public ::testing::TestWithParam<Fallback> {};

TEST_P(ClockFallback, IsReportedAndMeasuredAgainstTheInternalOscillator)
{
    const Fallback& c = GetParam();
    counter::Options o = session_run::fast(c.freq, 10.6);
    o.hsi_ppm = kHsiPpm;
    if (c.crystal_start > 0.0) {
        o.crystal_start = c.crystal_start;
    }
    o.pll_no_lock = c.pll_no_lock;
    auto s = session_run::run(o);

    int markers = 0, results = 0;
    for (const counter::SerialLine& l : s->serial_lines()) {
        if (l.text == "Quarz fehlt") {
            ++markers;
            continue;
        }
        ASSERT_TRUE(session_run::is_result(l)) << l.text;
        ++results;
        const double v = std::strtod(l.text.c_str(), nullptr);
        if (c.falls_back) {
            const double expected = c.freq / (1.0 + kHsiPpm * 1e-6);
            EXPECT_NEAR(v / expected - 1.0, 0.0, kFallbackTolerance) << l.text;
        } else {
            char exact[32];
            std::snprintf(exact, sizeof exact, "%16.10E", c.freq);
            EXPECT_EQ(l.text, exact);
        }
    }
    EXPECT_EQ(markers, c.falls_back ? 1 : 0);
    ASSERT_FALSE(s->serial_lines().empty());
    EXPECT_EQ(s->serial_lines().front().text == "Quarz fehlt", c.falls_back) << "said first, before any result";
    EXPECT_GE(results, 3);
    EXPECT_EQ(s->display().back().line1, c.falls_back ? "Hz, Quarz fehlt " : " Frequenz in Hz ");
}

// 0.15 s: after the clock configuration's 100 ms wait for the crystal, yet
// before the counter decides on the marker, when HSERDY already reads set;
// 0.5 s: after both.
INSTANTIATE_TEST_SUITE_P(
    Board, ClockFallback,
    ::testing::Values(Fallback{"CrystalWithinTheTimeOut", 10e6, 0.05, false, false},
                      Fallback{"CrystalAfterTheTimeOut", 10e6, 0.15, false, true},
                      Fallback{"CrystalHalfASecondLate", 12345678.9, 0.5, false, true},
                      Fallback{"PllNeverLocks", 10e6, 0.0, true, true},
                      Fallback{"PllNeverLocksOddFrequency", 12345678.9, 0.0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
