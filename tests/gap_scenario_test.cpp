// The counter when its input stops for a while and comes back: a window in
// which the input stopped must never be printed as a result, results must
// come back within two windows, and "kein Signal" must come exactly when no
// result has been printed for 12 s (11 s after a restart).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "noise_presets.h"
#include "session_run.h"

namespace {

counter::Options options(double freq, bool aligned, double seconds)
{
    counter::Options o = session_run::fast(freq, seconds);
    o.aligned = aligned;
    return o;
}

std::unique_ptr<counter::Session> run(const counter::Options& o) { return session_run::run(o, 500 * sim::kMs); }

using session_run::is_result;

// A unit of the 11th significant digit of f.
double last_digit(double f) { return std::pow(10.0, std::floor(std::log10(f)) - 10); }

// The evaluation each printed result came from: the latest before its line.
std::vector<sim::Time> printed_windows(const counter::Session& s)
{
    std::vector<sim::Time> out;
    for (const auto& l : s.serial_lines()) {
        if (!is_result(l)) continue;
        sim::Time at = 0;
        for (const auto& e : s.evaluations()) {
            if (e.at <= l.at) at = e.at;
        }
        out.push_back(at);
    }
    return out;
}

constexpr double kLineSeconds = 13 * 10 / 115200.0;  // "kein Signal" CR LF at 115200 Bd, 8N1

// Every "kein Signal" must come when the timeout says: 12 s after the window
// of the last printed result (or 11 s after the previous report's restart),
// to within the millisecond tick's phase, and none may be missing.
void expect_timeouts_where_due(const counter::Session& s)
{
    const std::vector<sim::Time> windows = printed_windows(s);
    std::vector<double> reports;
    for (const auto& l : s.serial_lines()) {
        if (l.text == "kein Signal") reports.push_back(sim::to_seconds(l.at) - kLineSeconds);
    }
    // The restart at power-up sets the clock to one window: due 11 s on.
    double due = sim::to_seconds(s.display().at(1).at) + 11.0;
    std::size_t w = 0, r = 0;
    const double end = sim::to_seconds(s.end());
    while (due < end - 0.01) {
        const double next_window = w < windows.size() ? sim::to_seconds(windows[w]) : 1e300;
        if (next_window < due) {
            due = next_window + 12.0;
            ++w;
            continue;
        }
        ASSERT_LT(r, reports.size()) << "no report for the timeout due at " << due;
        EXPECT_GT(reports[r], due - 0.001) << "report " << r;
        EXPECT_LE(reports[r], due + 0.0002) << "report " << r;
        due = reports[r] + 11.0;
        ++r;
    }
    EXPECT_EQ(r, reports.size()) << "a report that no timeout explains";
}

struct GapCase {
    const char* name;
    double freq;
    bool aligned;
    double from, length;  // seconds
    double tolerance;     // relative, beyond one unit of the last digit: the gapless scatter of free strobes
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class CounterGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(CounterGaps, NoWindowWithTheGapIsPrintedAndResultsResume)
{
    const GapCase& c = GetParam();
    const double back = c.from + c.length;
    counter::Options o = options(c.freq, c.aligned, back + 3.2);
    o.gaps = {{c.from, back}};
    auto s = run(o);

    const double bound = std::max(last_digit(c.freq) * 1.0001, c.tolerance * c.freq);
    std::size_t after = 0;
    double first_after = 1e300;
    for (const auto& l : s->serial_lines()) {
        if (!is_result(l)) continue;
        ASSERT_EQ(l.text.size(), 16u) << l.text;
        EXPECT_LE(std::fabs(std::strtod(l.text.c_str(), nullptr) - c.freq), bound)
            << l.text << " at " << sim::to_seconds(l.at);
        if (sim::to_seconds(l.at) > back) {
            ++after;
            first_after = std::min(first_after, sim::to_seconds(l.at));
        }
    }
    // Back within two windows: the one that holds the gap's end is no result,
    // and after a restart the first result is dropped. Aligned strobes end
    // that window on the input's return; free strobes keep the windows'
    // pace, so it may end up to a window later.
    EXPECT_GE(after, 1u);
    EXPECT_LE(first_after, back + (c.aligned ? 2.0 : 3.0) + 0.01);
    EXPECT_FALSE(s->rejected().empty()) << "the gap went unnoticed";
    expect_timeouts_where_due(*s);
}

// Gaps from a few input periods to just below the timeout, early and late in
// a window (windows end about 0.13 s past each second), at a low, a medium and
// a high input frequency, with aligned and free strobes. The frequencies keep
// clear of simple ratios to the 240 MHz timer clock.
std::vector<GapCase> gap_cases()
{
    struct Input {
        const char* name;
        double freq;
        bool aligned;
        double tolerance;
    };
    const Input inputs[] = {
        {"Low", 1234.5678, true, 0},          {"LowFree", 1234.5678, false, 2e-6},
        {"Medium", 1012345.7, true, 0},       {"MediumFree", 1012345.7, false, 1e-8},
        {"High", 31415926.5, true, 0},        {"HighFree", 31415926.5, false, 0},
    };
    std::vector<GapCase> cases;
    static std::vector<std::string> names;  // the cases point into it
    names.reserve(96);
    for (const Input& in : inputs) {
        const double periods = 4.0 / in.freq;
        // Where in the window matters to what a short gap does to the fit, and
        // the first printed window has no good window before it; a long gap
        // spans windows, and one place is enough.
        const struct {
            const char* name;
            double length;
            bool both_places;
        } lengths[] = {{"FourPeriods", periods, true}, {"300ms", 0.3, true}, {"2500ms", 2.5, false},
                       {"11500ms", 11.5, false}};
        for (const auto& l : lengths) {
            // In the first window printed after power-up, early and late in a
            // window later on.
            for (const auto& [where, from] :
                 {std::pair{"FirstPrinted", 0.6}, std::pair{"Early", 3.3}, std::pair{"Late", 4.05}}) {
                if (!l.both_places && from != 3.3) continue;
                names.push_back(std::string(in.name) + l.name + where);
                cases.push_back({names.back().c_str(), in.freq, in.aligned, from, l.length, in.tolerance});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CounterGaps, ::testing::ValuesIn(gap_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct SteadyCase {
    const char* name;
    double freq;
    bool aligned;
    double jitter;  // rms period jitter, seconds
    double seconds;
    const char* noise = nullptr;  // a preset of the input's phase noise
    // Free strobes locked to the input's phase (a whole number of periods a
    // request, little jitter) count an edge in one block and not the next
    // where the phase sits on an edge: the guard cannot tell that from an
    // extra edge and refuses such a window. What must hold there: every
    // printed value right, and results keep coming.
    bool phase_locked = false;
};
void PrintTo(const SteadyCase& c, std::ostream* os) { *os << c.name; }

class CounterSteadyInputs : public ::testing::TestWithParam<SteadyCase> {};

// Inputs whose strobes come evenly spaced, however slowly, and inputs with
// jitter, are never taken for gaps: every window after the first is a result.
TEST_P(CounterSteadyInputs, AreNeverRejected)
{
    const SteadyCase& c = GetParam();
    counter::Options o = options(c.freq, c.aligned, c.seconds);
    o.jitter = c.jitter;
    if (c.noise != nullptr) {
        o.noise = sim::find_noise_preset(c.noise)->h;
    }
    auto s = run(o);
    // Only the power-up window may have missed the input's first edge; and
    // where a window holds a single point, the guard's line needs two before
    // it can test one, so the window after the power-up's is no result.
    const double learnt = c.freq < 2.0 ? 2.0 / c.freq + 0.2 : 0.2;
    for (const auto& r : s->rejected()) {
        if (!c.phase_locked) {
            EXPECT_LT(sim::to_seconds(r.at), learnt) << "rejected at " << sim::to_seconds(r.at);
        }
    }
    std::size_t results = 0;
    for (const auto& l : s->serial_lines()) {
        EXPECT_TRUE(is_result(l)) << l.text;
        results += is_result(l);
        // aligned: the quantisation limit; free: 1 us per event over the window
        const double bound = c.aligned ? 1e-9 + c.jitter * 1e3 + (c.noise ? 1e-8 : 0) : 2e-6;
        EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr), c.freq, bound * c.freq) << l.text;
    }
    EXPECT_GE(results, 3u);
}

// Free strobes find one event or none in a window of an input slower than
// 1 Hz. A window spans from its origin's event to its last, so a window with
// one event gives that event's period, to the microsecond of the strobes, and
// one without gives nothing: values keep coming, and no loss is reported.
TEST(CounterSlowInputs, FreeStrobesWithAtMostOneEventAWindowPrintItsPeriod)
{
    auto s = run(options(0.7, false, 14.0));
    std::size_t results = 0;
    for (const auto& l : s->serial_lines()) {
        ASSERT_TRUE(is_result(l)) << l.text;
        ++results;
        EXPECT_NEAR(std::strtod(l.text.c_str(), nullptr), 0.7, 0.7 * 2e-6) << l.text;
    }
    EXPECT_GE(results, 6u);
}

INSTANTIATE_TEST_SUITE_P(Table, CounterSteadyInputs,
                         ::testing::Values(SteadyCase{"HalfAHertz", 0.5, true, 0, 11.0},
                                           SteadyCase{"ThreeHertz", 3.0, true, 0, 5.5},
                                           SteadyCase{"ThreeHertzFree", 3.0, false, 0, 5.5},
                                           SteadyCase{"JustBelowOneKilohertz", 999.0, true, 0, 5.5},
                                           SteadyCase{"OneKilohertzOnePercentJitter", 1000.0, true, 1e-5, 5.5},
                                           SteadyCase{"TenMegahertzOnePercentJitter", 10e6, true, 1e-9, 5.5},
                                           SteadyCase{"FiftyMegahertzJitterFree", 50e6, false, 2e-10, 5.5, nullptr, true},
                                           SteadyCase{"CheapCrystalOscillator", 9876543.21, true, 0, 5.5, "tcxo"},
                                           SteadyCase{"SteeredByGps", 1234.5678, true, 0, 5.5, "gpsdo"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
