// Without the crystal the board runs on the internal oscillator: the timers
// count at 32 MHz and every result reads f / (1 + the oscillator's error).
// Across the frequencies the fallback can count, with strobes aligned to the
// input and free, each printed value must be that, within what a 32 MHz tick
// (aligned strobes) or a sampling request (free strobes, one every 7.5 us on
// the 64 MHz core) allows over a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "session_run.h"

namespace {

struct FallbackCase {
    const char* name;
    double freq;
    bool aligned;
    double seconds;
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class FallbackClock : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackClock, MeasuresAgainstTheInternalOscillator)
{
    const FallbackCase& c = GetParam();
    counter::Options o = session_run::fast(c.freq, c.seconds);
    o.aligned = c.aligned;
    o.no_crystal = true;
    auto s = session_run::run(o);

    const double truth = c.freq / (1.0 + o.hsi_ppm * 1e-6);
    // A least-squares slope over a window T whose points are off by at most
    // e/2 is off by at most 1.5 e / T of itself (e: a 32 MHz tick, or a
    // request's spacing for free strobes); a window spans at least a period.
    const double e = c.aligned ? 1.0 / 32e6 : 7.5e-6;
    const double window = std::max(0.999, 1.0 / c.freq);
    const double unit = std::pow(10.0, std::floor(std::log10(truth)) - 10);
    const double bound = 1.5 * e / window * truth + unit;
    std::size_t results = 0;
    for (const auto& l : s->serial_lines()) {
        if (!session_run::is_result(l)) {
            EXPECT_EQ(l.text, "Quarz fehlt");
            continue;
        }
        ++results;
        EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr), truth, bound)
            << l.text << " at " << sim::to_seconds(l.at);
    }
    EXPECT_GE(results, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FallbackClock,
    ::testing::Values(FallbackCase{"HalfAHertz", 0.5, true, 14.0}, FallbackCase{"HalfAHertzFree", 0.5, false, 14.0},
                      FallbackCase{"ThreeHertz", 3.0, true, 6.2}, FallbackCase{"ThreeHertzFree", 3.0, false, 6.2},
                      FallbackCase{"SevenHertz", 7.0, true, 6.2}, FallbackCase{"SevenHertzFree", 7.0, false, 6.2},
                      FallbackCase{"Kilohertz", 1234.5678, true, 5.2},
                      FallbackCase{"KilohertzFree", 1234.5678, false, 5.2},
                      FallbackCase{"Megahertz", 1.0123457e6, true, 5.2},
                      FallbackCase{"MegahertzFree", 1.0123457e6, false, 5.2},
                      FallbackCase{"TwelveMegahertz", 12345678.9, true, 5.2},
                      FallbackCase{"TwelveMegahertzFree", 12345678.9, false, 5.2},
                      FallbackCase{"AtTheLimit", 14e6, true, 5.2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
