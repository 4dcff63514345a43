// What the serial port must show whatever the display does: every result
// right after its window's evaluation and one window after the last, every
// "kein Signal" at its time, on either back-end. The run's signal is lost
// once (a gap) for long enough to be reported twice.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "session_run.h"

namespace serial_on_time {

struct DisplayFault {
    const char* name;
    bool no_display, stuck_busy, no_crystal;
};
inline void PrintTo(const DisplayFault& c, std::ostream* os) { *os << c.name; }

constexpr double kFreq = 10e6;
constexpr double kSeconds = 29.8;
constexpr double kGapFrom = 4.5, kGapTo = 27.5;
// A result line (18 bytes at 115200 Bd) ends 1.56 ms after the main loop
// queued it; the rest is the main loop's own time, at most a millisecond.
constexpr sim::Time kLate = 3 * sim::kMs;
// Half a tick of the 32 MHz fallback timer clock over the one-second window,
// relative.
constexpr double kFallbackTolerance = 0.5 / 32e6;

inline counter::Options options(const DisplayFault& c)
{
    counter::Options o = session_run::fast(kFreq, kSeconds);
    o.no_display = c.no_display;
    o.display_stuck_busy = c.stuck_busy;
    o.no_crystal = c.no_crystal;
    o.gaps = {{kGapFrom, kGapTo}};
    return o;
}

inline double seconds(sim::Time t) { return sim::to_seconds(t); }

// `s` ran `o` (options(c), perhaps with an image) to its end.
inline void expect_serial_on_time(const counter::Session& s, const DisplayFault& c, const counter::Options& o,
                                  const std::string& backend)
{
    SCOPED_TRACE(backend + ", " + c.name);
    // Board time runs with the crystal; without it the millisecond timer
    // counts the internal oscillator's, off by its error.
    const double ms = 1e-3 / (c.no_crystal ? 1.0 + o.hsi_ppm * 1e-6 : 1.0);
    const auto& evaluations = s.evaluations();
    ASSERT_FALSE(evaluations.empty());

    int results = 0, reports = 0;
    sim::Time last_result = 0, last_printed_window = 0, last_report = 0;
    std::size_t e = 0;  // the evaluations up to the line
    for (std::size_t i = 0; i < s.serial_lines().size(); ++i) {
        const counter::SerialLine& l = s.serial_lines()[i];
        SCOPED_TRACE(::testing::Message() << "'" << l.text << "' at " << seconds(l.at) << " s");
        while (e < evaluations.size() && evaluations[e].at < l.at) {
            ++e;
        }
        if (l.text == "Quarz fehlt") {
            EXPECT_TRUE(c.no_crystal);
            EXPECT_EQ(i, 0u);
            continue;
        }
        if (l.text == "kein Signal") {
            // 12 s after the last printed window, then 11 s after each
            // restart (which counts a window's time as already gone).
            const sim::Time since = reports == 0 ? last_printed_window : last_report;
            const double due = (reports == 0 ? 12000 : 11000) * ms;
            EXPECT_NEAR(seconds(l.at - since), due, seconds(kLate));
            ++reports;
            last_report = l.at;
            continue;
        }
        ASSERT_GT(e, 0u) << "a result before any evaluation";
        const sim::Time window = evaluations[e - 1].at;
        EXPECT_LE(l.at - window, kLate) << "the line came late after its window's evaluation at " << seconds(window);
        if (results > 0 && last_result > last_report) {
            EXPECT_NEAR(seconds(l.at - last_result), 1000 * ms, seconds(kLate)) << "not one window after the last";
        }
        if (c.no_crystal) {
            const double expected = kFreq / (1.0 + o.hsi_ppm * 1e-6);
            EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr) / expected - 1.0, 0.0, kFallbackTolerance);
        } else {
            char exact[32];
            std::snprintf(exact, sizeof exact, "%16.10E", kFreq);
            EXPECT_EQ(l.text, exact);
        }
        ++results;
        last_result = l.at;
        last_printed_window = window;
    }
    // Every window is printed but the first after power-up and the first
    // after the signal's return (both restarts came while it was gone).
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(results, static_cast<int>(evaluations.size()) - 2);
    EXPECT_GE(results, 4);
}

}  // namespace serial_on_time
