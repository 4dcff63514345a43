// The whole counter on the simulated board, run through the same session as
// counter-sim: what a user sees on the display and the serial port.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_run.h"

extern "C" uint32_t SystemCoreClock;

namespace {

counter::Options options(double freq, double seconds) { return session_run::fast(freq, seconds); }

using session_run::run;

std::vector<counter::SerialLine> results_of(const counter::Session& s)
{
    std::vector<counter::SerialLine> out;
    for (const auto& l : s.serial_lines()) {
        if (session_run::is_result(l)) out.push_back(l);
    }
    return out;
}

TEST(Counter, PowerUpShowsTheHeadingThenOneResultPerWindow)
{
    auto s = run(options(10e6, 4.6));
    // Right after the set-up: heading and no-signal text.
    bool restart_texts = false;
    for (const auto& d : s->display()) {
        restart_texts |= d.line1 == " Frequenz in Hz " && d.line2 == "  kein Signal   ";
    }
    EXPECT_TRUE(restart_texts);

    // The first window is dropped: one line fewer than windows evaluated.
    const auto lines = results_of(*s);
    ASSERT_GE(s->evaluations().size(), 5u);
    EXPECT_EQ(lines.size(), s->evaluations().size() - 1);
    EXPECT_LT(sim::to_seconds(s->evaluations()[0].at), 0.2);  // due at once after the restart
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, "1.0000000000E+07");
        if (i > 0) {
            EXPECT_NEAR(sim::to_seconds(lines[i].at - lines[i - 1].at), 1.0, 0.002);
        }
    }
    EXPECT_EQ(s->serial_bytes().substr(0, 18), "1.0000000000E+07\r\n");
    ASSERT_FALSE(s->display().empty());
    EXPECT_EQ(s->display().back().line1, " Frequenz in Hz ");
    EXPECT_EQ(s->display().back().line2, "1.0000000000E+07");
}

struct FrequencyCase {
    const char* name;
    double freq;
    double seconds;
    double bound;  // relative, beyond the rounding to 11 digits
};
void PrintTo(const FrequencyCase& c, std::ostream* os) { *os << c.name; }

class CounterFrequencies : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(CounterFrequencies, PrintsTheFrequencyTo11Digits)
{
    const FrequencyCase& c = GetParam();
    auto s = run(options(c.freq, c.seconds));
    const auto lines = results_of(*s);
    ASSERT_GE(lines.size(), 2u);
    const double exponent = std::floor(std::log10(c.freq));
    const double unit = std::pow(10.0, exponent - 10);  // of the 11th significant digit
    const double rounded = std::round(c.freq / unit) * unit;
    for (const auto& l : lines) {
        ASSERT_EQ(l.text.size(), 16u) << l.text;
        const double printed = std::strtod(l.text.c_str(), nullptr);
        EXPECT_LE(std::fabs(printed - rounded), std::max(unit * 1.0001, c.bound * c.freq))
            << l.text << " for " << c.freq;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CounterFrequencies,
    ::testing::Values(FrequencyCase{"OneHertz", 1.0, 8.0, 0},
                      FrequencyCase{"FiftyHertz", 50.0, 4.5, 0},
                      FrequencyCase{"Audio", 1234.5678, 3.5, 0},
                      // close to a simple ratio with 240 MHz: correlated quantisation
                      FrequencyCase{"NearlyOneMegahertz", 999999.9, 3.5, 2e-10},
                      FrequencyCase{"TwelveMegahertz", 12345678.9, 3.5, 0},
                      FrequencyCase{"FiftyMegahertz", 50e6, 3.5, 0},
                      FrequencyCase{"NearTheLimit", 99.99e6, 3.5, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Counter, LostSignalIsReportedAfter12sThenEvery11s)
{
    counter::Options o = options(10e6, 40.0);
    o.gaps = {{3.5, 1000.0}};
    auto s = run(o);
    // The results before the gap: the reports are timed from the last one.
    ASSERT_FALSE(s->evaluations().empty()) << "no window was evaluated before the gap";
    const sim::Time last = s->evaluations().back().at;
    std::vector<sim::Time> reports;
    for (const auto& l : s->serial_lines()) {
        if (l.text == "kein Signal") reports.push_back(l.at);
    }
    ASSERT_GE(reports.size(), 3u);
    // The line ends 13 bytes (1.128 ms at 115200 Bd) after the timeout itself,
    // which comes at the millisecond tick that makes 12000 ticks since the
    // last result's window: at most 1 ms and not less than 0 ms short of 12 s,
    // whatever that tick's phase. The restart sets the count to one window,
    // so each further report follows 11 s after the previous one's tick. A
    // count off by one tick moves every report out of its millisecond.
    const double line = 13 * 10 / 115200.0;
    const double first = sim::to_seconds(reports[0] - last) - line;
    EXPECT_GT(first, 11.999);
    EXPECT_LE(first, 12.0 + 0.00005);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        const double gap = sim::to_seconds(reports[i] - reports[i - 1]);
        EXPECT_GT(gap, 10.999) << "report " << i;
        EXPECT_LE(gap, 11.0 + 0.00005) << "report " << i;
    }
    ASSERT_FALSE(s->display().empty());
    EXPECT_EQ(s->display().back().line1, " Frequenz in Hz ");
    EXPECT_EQ(s->display().back().line2, "  kein Signal   ");
}

TEST(Counter, AfterALongGapTheFirstResultIsDroppedAndTheNextPrinted)
{
    counter::Options o = options(10e6, 20.5);
    o.gaps = {{2.5, 16.0}};
    auto s = run(o);
    std::size_t kein = 0, after = 0;
    for (const auto& l : s->serial_lines()) {
        if (l.text == "kein Signal") ++kein;
        else if (l.at > sim::from_seconds(16.0)) ++after;
    }
    EXPECT_EQ(kein, 1u);
    // Back at 16 s: the window spanning the gap ends at once; it is the
    // first since the restart and is dropped, and 17.0 .. 20.0 are printed.
    EXPECT_EQ(after, 4u);
    for (const auto& l : results_of(*s)) {
        EXPECT_EQ(l.text, "1.0000000000E+07");
    }
}

TEST(Counter, TheWindowThatSpansAShortGapIsNoResult)
{
    counter::Options o = options(10e6, 10.5);
    o.gaps = {{2.5, 8.0}};
    auto s = run(o);
    for (const auto& l : s->serial_lines()) {
        EXPECT_NE(l.text, "kein Signal");
    }
    // The window that spans the gap ends at the first strobe after it; its
    // ticks include the gap, its events do not. It is evaluated but not
    // printed, and the next window is printed as usual.
    ASSERT_EQ(s->rejected().size(), 1u);
    EXPECT_NEAR(sim::to_seconds(s->rejected()[0].at), 8.0, 0.01);
    const auto lines = results_of(*s);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NEAR(sim::to_seconds(lines[2].at), 9.0, 0.01);
    for (const auto& l : lines) {
        EXPECT_EQ(l.text, "1.0000000000E+07");
    }
}

TEST(Counter, AnInputSlowerThanTheTimeoutNeverPrints)
{
    // One edge, and so one strobe, every 20 s. Each strobe ends a window, but
    // a timeout and restart have come before it, so its result is the first
    // since the restart and is dropped: nothing is printed. The timeout comes
    // 11 s after the restart at power-up, then 12 s after each evaluation.
    auto s = run(options(0.05, 65.0));
    EXPECT_TRUE(results_of(*s).empty());
    ASSERT_EQ(s->evaluations().size(), 3u);  // at 20, 40 and 60 s
    std::vector<sim::Time> reports;
    for (const auto& l : s->serial_lines()) reports.push_back(l.at);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NEAR(sim::to_seconds(reports[0]), 11.13, 0.01);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_NEAR(sim::to_seconds(reports[i] - s->evaluations()[i - 1].at), 12.0, 0.002);
    }
}

TEST(Counter, WithoutTheCrystalTheCounterSaysSoAndMeasuresAgainstTheInternalOscillator)
{
    // The clock configuration falls back to the internal oscillator, here
    // 0.3 % fast: timers at 32.096 MHz, one strobe per 7.5 us. The firmware
    // divides by the nominal 32 MHz, so every result reads 0.3 % low; within
    // that the results are right to about 1e-9. A tick of 31 ns is longer
    // than the synchroniser's 10 ns, so the strobe no longer always comes a
    // tick after the edge it is aligned to; 10 MHz is nearly 5/16 of the
    // clock, so the ticks' errors are correlated; and the display writes of
    // the main loop move which edges the strobes meet: up to 1.01e-9 is seen
    // in the first printed window.
    counter::Options o = options(10e6, 4.6);
    o.no_crystal = true;
    o.hsi_ppm = 3000;
    auto s = run(o);
    EXPECT_EQ(SystemCoreClock, 64000000u);
    EXPECT_EQ(s->board().tim15.kernel_hz(), 32096000u);
    std::size_t markers = 0;
    for (const auto& l : s->serial_lines()) {
        markers += l.text == "Quarz fehlt";
    }
    EXPECT_EQ(markers, 1u);
    EXPECT_EQ(s->serial_lines().at(0).text, "Quarz fehlt");
    ASSERT_FALSE(s->display().empty());
    EXPECT_EQ(s->display().back().line1, "Hz, Quarz fehlt ");
    const auto lines = results_of(*s);
    ASSERT_GE(lines.size(), 3u);
    const double expected = 10e6 / (1.0 + 3000e-6);
    for (const auto& l : lines) {
        EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr), expected, expected * 1.5e-9) << l.text;
    }
    const auto& windows = s->evaluations();
    ASSERT_FALSE(windows.empty());
    for (std::size_t i = 1; i < windows.size(); ++i) {
        EXPECT_NEAR(sim::to_seconds(windows[i].at - windows[i - 1].at), 1.0 / (1.0 + 3000e-6), 0.001);
    }
    EXPECT_NEAR(static_cast<double>(s->evaluations().back().samples), 1e6 / 7.5 / (1.0 + 3000e-6), 1000.0);
}

struct FaultCase {
    const char* name;
    bool no_display, stuck_busy;
    double rx_flood;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CounterFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CounterFaults, LeaveTheSerialResultsUnchanged)
{
    const FaultCase& c = GetParam();
    counter::Options o = options(10e6, 3.6);
    o.no_display = c.no_display;
    o.display_stuck_busy = c.stuck_busy;
    o.rx_flood = c.rx_flood;
    auto s = run(o);
    const auto lines = results_of(*s);
    ASSERT_GE(lines.size(), 2u);
    for (const auto& l : lines) {
        EXPECT_EQ(l.text, "1.0000000000E+07");
    }
}

INSTANTIATE_TEST_SUITE_P(Board, CounterFaults,
                         ::testing::Values(FaultCase{"NoDisplay", true, false, 0},
                                           FaultCase{"DisplayStuckBusy", false, true, 0},
                                           FaultCase{"ReceiveFlood", false, false, 11520}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The controller runs virtual time in slices whose length follows the wall
// clock; where they end must not change the run, down to the picosecond.
// The firmware's variables start from reset once per process, so the finely
// sliced run is made in a child forked before anything ran, and sent back
// through a pipe.
TEST(Counter, ARunIsTheSameHoweverItsTimeIsSliced)
{
    const counter::Options o = options(12345678.9, 9.3);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        const std::string fine = session_run::evaluations_and_serial(*run(o, 700 * sim::kUs + 3));  // ends everywhere
        const bool sent = write(fds[1], fine.data(), fine.size()) == static_cast<ssize_t>(fine.size());
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    std::string fine;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
        fine.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string coarse = session_run::evaluations_and_serial(*run(o, 100 * sim::kMs));
    EXPECT_GE(std::count(coarse.begin(), coarse.end(), '\n'), 6);  // windows and serial lines
    EXPECT_EQ(coarse, fine);
}
