// A window in which an input edge went missing or one was added is never
// printed where that would move its value: a gap of a few periods at any
// place in a window, at frequencies from 1 Hz to 99 MHz, with strobes
// aligned to the input and free; lost and spurious edges at random. Every
// printed value is held against the source's frequency, and results come
// again soon after the gap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "session_run.h"

namespace {

using session_run::is_result;

// The ideal world's precision: a unit of the 11th digit for aligned strobes,
// three for free ones (whose count is quantised to an event).
double bound(double freq, bool aligned)
{
    return (aligned ? 1.0001 : 3.0001) * std::pow(10.0, std::floor(std::log10(freq)) - 10);
}

struct GapCase {
    std::string name;
    double freq;
    bool aligned;
    double periods;  // missing input periods; 0: 10 us
    double at;       // where the gap begins, seconds
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class MiscountedWindows : public ::testing::TestWithParam<GapCase> {};

TEST_P(MiscountedWindows, AreNeverPrintedAndResultsComeBack)
{
    const GapCase& c = GetParam();
    const double period = 1.0 / c.freq;
    const double length = c.periods > 0 ? c.periods * period : 10e-6;
    // From just after an edge, so that exactly that many edges fall in it.
    const double from = (std::floor(c.at * c.freq) + 0.5) * period;
    const double back = from + length;
    counter::Options o = session_run::fast(c.freq, back + (c.freq < 10 ? 5.2 : 3.2));
    o.aligned = c.aligned;
    o.gaps = {{from, back}};
    auto s = session_run::run(o, 500 * sim::kMs);

    double first_after = 1e300;
    for (const auto& l : s->serial_lines()) {
        ASSERT_TRUE(is_result(l)) << l.text << " at " << sim::to_seconds(l.at);
        EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr), c.freq, bound(c.freq, c.aligned) * c.freq)
            << l.text << " at " << sim::to_seconds(l.at);
        if (sim::to_seconds(l.at) > back) first_after = std::min(first_after, sim::to_seconds(l.at));
    }
    // The window that holds the gap's end is no result at most; strobes that
    // wait for the input's edges end it a period late.
    EXPECT_LE(first_after, back + 2.0 + period + 0.01) << "no result soon after the gap";
}

std::vector<GapCase> gap_cases()
{
    const struct {
        const char* name;
        double freq;
    } inputs[] = {{"OneHertz", 1.0},          {"Kilohertz", 1e3},      {"Megahertz", 1e6},
                  {"TenMegahertz", 1e7},      {"Pi10Megahertz", 31.4e6}, {"NinetyNineMegahertz", 99e6}};
    // Windows end about 0.13 s past each second: in mid-window, at a window's
    // start, across its end, and in the first printed window.
    const struct {
        const char* name;
        double at;
    } places[] = {{"Mid", 2.63}, {"Start", 2.131}, {"AcrossTheEnd", 2.1285}, {"FirstPrinted", 0.4}};
    std::vector<GapCase> cases;
    for (const auto& in : inputs) {
        for (const bool aligned : {true, false}) {
            for (const double periods : {1.0, 2.0, 3.0, 5.0, 0.0}) {
                if (periods == 0.0 && 10e-6 * in.freq < 1.0) continue;  // 10 us hold no edge
                for (const auto& p : places) {
                    const double at = in.freq < 10 ? p.at + 2.0 : p.at;  // a slow input's line is learnt later
                    cases.push_back({std::string(in.name) + (aligned ? "" : "Free") +
                                         (periods > 0 ? std::to_string(int(periods)) + "Periods" : "TenMicroseconds") +
                                         p.name,
                                     in.freq, aligned, periods, at});
                }
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, MiscountedWindows, ::testing::ValuesIn(gap_cases()),
                         [](const auto& info) { return info.param.name; });

// Edges lost at random (a weak signal near the trigger level) and spurious
// ones (noise double-triggering a slow edge), from about one a window up:
// whatever is printed is right.
struct FaultCase {
    const char* name;
    double freq;
    bool aligned;
    double miss;   // probability an edge is lost
    double extra;  // spurious edges per second
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class RandomMiscounts : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RandomMiscounts, NeverGiveAWrongValue)
{
    const FaultCase& c = GetParam();
    counter::Options o = session_run::fast(c.freq, c.freq < 10 ? 20.2 : 6.2);
    o.aligned = c.aligned;
    o.miss_edges = c.miss;
    o.extra_edges = c.extra;
    auto s = session_run::run(o, 500 * sim::kMs);
    ASSERT_GE(s->evaluations().size() + s->rejected().size(), 5u);
    for (const auto& l : s->serial_lines()) {
        if (!is_result(l)) continue;
        EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr), c.freq, bound(c.freq, c.aligned) * c.freq)
            << l.text << " at " << sim::to_seconds(l.at);
    }
    EXPECT_FALSE(s->rejected().empty()) << "no miscount was seen";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RandomMiscounts,
    ::testing::Values(FaultCase{"LostOneAWindow", 1e7, true, 1e-7, 0}, FaultCase{"LostOneAWindowFree", 1e7, false, 1e-7, 0},
                      FaultCase{"LostManyAKilohertz", 1e3, true, 1e-2, 0},
                      FaultCase{"LostSomeSlow", 5.0, true, 0.03, 0},
                      FaultCase{"SpuriousOneAWindow", 1e7, true, 0, 1},
                      FaultCase{"SpuriousOneAWindowFree", 1e7, false, 0, 1},
                      FaultCase{"SpuriousManyAKilohertz", 1e3, true, 0, 20},
                      FaultCase{"BothAtAMegahertz", 1e6, true, 3e-6, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
