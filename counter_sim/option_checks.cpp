#include "option_checks.h"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "file_identity.h"
#include "input_signal.h"

namespace counter {

namespace {

// Frequencies the input model counts exactly: its phase (cycles since time
// 0) stays resolved to well below a cycle up to the horizon.
constexpr double kMaxFrequency = 1e9;
// Jitter beyond ten periods reorders edges over a window too wide to search
// at every count.
constexpr double kMaxJitterPeriods = 10.0;
constexpr double kMaxPhase = 1e6;  // cycles; only the fraction matters
constexpr double kMaxStrobeJitter = 1e-3;
// A drifting input changes by at most this share of --freq per second.
constexpr double kMaxDriftShare = 0.1;
// Spurious edges: each is a look at the input's level where it is drawn,
// and its glitch takes 2 ns; at this rate they cover 0.2 % of the time.
constexpr double kMaxExtraEdges = 1e6;
// Timer inputs are sampled at the 240 MHz timer clock: beyond half of it
// the model counts the input's alias, without single edges to lose or add.
constexpr double kCountLimit = 120e6;
// 115200 Bd, 10 bits a frame: faster than this the frames are back to back anyway.
constexpr double kLineRate = 11520.0;

std::string limit_text(const std::string& option, double value, const char* side, double limit, const char* unit,
                       const char* why)
{
    return option + ": " + number_text(value) + unit + " is " + side + " the limit of " + number_text(limit) + unit + why;
}

std::string above(const std::string& option, double value, double limit, const char* unit, const char* why = "")
{
    return limit_text(option, value, "above", limit, unit, why);
}

std::string below(const std::string& option, double value, double limit, const char* unit, const char* why = "")
{
    return limit_text(option, value, "below", limit, unit, why);
}

// Applies limit on both sides of zero and names the side that was crossed: a phase of -2e6 cycles
// against 1e6 is reported as below -1e+06. A value equal to either bound passes.
std::string magnitude(const std::string& option, double value, double limit, const char* unit)
{
    return std::fabs(value) > limit ? (value > 0 ? above(option, value, limit, unit)
                                                 : below(option, value, -limit, unit))
                                    : std::string();
}

// The shortest form that reads back as the same double.
std::string exact(double value)
{
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);  // whole: without an exponent
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            break;
        }
    }
    return text;
}

// The highest frequency the input is given (its drift aside).
double fastest(const Options& o)
{
    double f = o.freq;
    for (const auto& s : o.steps) {
        f = std::max(f, s.second);
    }
    return f;
}

// Steps, drift and faults against what the input model represents, up to
// `end` seconds: steps in time order, each frequency within --freq's range
// all through the run, faults only where edges are counted one by one.
std::string check_disturbances(Options& o, double end)
{
    const double horizon = max_virtual_seconds();
    if (o.extra_edges > kMaxExtraEdges) {
        return "--extra-edges: " + exact(o.extra_edges) + " edges/s is above the limit of " + exact(kMaxExtraEdges) +
               " edges/s";
    }
    std::sort(o.steps.begin(), o.steps.end());
    for (std::size_t i = 0; i < o.steps.size(); ++i) {
        const std::string step = "--step " + exact(o.steps[i].first) + ":" + exact(o.steps[i].second);
        if (!(o.steps[i].first > 0.0)) {
            return step + ": the time must be above 0 s (--freq is the frequency at 0)";
        }
        if (o.steps[i].first > horizon) {
            return step + ": " + exact(o.steps[i].first) + " s is above the limit of " + exact(horizon) +
                   " s (the simulation's horizon)";
        }
        if (o.steps[i].second > kMaxFrequency || o.steps[i].second < 1.0 / horizon) {
            return step + ": " + exact(o.steps[i].second) + " Hz is outside --freq's range, " + exact(1.0 / horizon) +
                   " to " + exact(kMaxFrequency) + " Hz";
        }
        if (i > 0 && o.steps[i].first == o.steps[i - 1].first) {
            return "--step: two steps at " + exact(o.steps[i].first) + " s";
        }
    }
    const double max_drift = kMaxDriftShare * o.freq;
    if (std::fabs(o.drift) > max_drift) {
        return "--drift: " + exact(o.drift) + " Hz/s is " + (o.drift > 0 ? "above" : "below") + " the limit of " +
               exact(o.drift > 0 ? max_drift : -max_drift) + " Hz/s (10 % of --freq per second)";
    }
    if (o.drift != 0.0) {
        // Linear within each segment: its ends decide.
        for (std::size_t i = 0; i <= o.steps.size(); ++i) {
            const double from = i == 0 ? 0.0 : o.steps[i - 1].first;
            if (from >= end) {
                break;
            }
            const double to = i < o.steps.size() ? std::min(o.steps[i].first, end) : end;
            const double f = i == 0 ? o.freq : o.steps[i - 1].second;
            // Where the frequency meets its bound: a run that ends there is taken.
            const double bound = o.drift < 0.0 ? 1.0 / horizon : kMaxFrequency;
            const double at = from + (bound - f) / o.drift;
            if (at < to) {
                return "--drift: " + exact(o.drift) + " Hz/s takes the input from " + exact(f) + " Hz" +
                       (i == 0 ? "" : " (--step at " + exact(from) + " s)") + " to the limit of " + exact(bound) +
                       " Hz at " + exact(at) + " s, before the run ends at " + exact(end) + " s";
            }
        }
    }
    if (o.miss_edges > 0.0 || o.extra_edges > 0.0) {
        double f = fastest(o);
        for (std::size_t i = 0; i <= o.steps.size() && o.drift > 0.0; ++i) {
            const double from = i == 0 ? 0.0 : o.steps[i - 1].first;
            const double to = i < o.steps.size() ? std::min(o.steps[i].first, end) : end;
            f = std::max(f, (i == 0 ? o.freq : o.steps[i - 1].second) + o.drift * std::max(0.0, to - from));
        }
        if (f > kCountLimit) {
            return std::string(o.miss_edges > 0.0 ? "--miss-edges" : "--extra-edges") + ": the input reaches " +
                   exact(f) + " Hz, above the counting limit of " + exact(kCountLimit) +
                   " Hz where the timer sees its alias, not its edges";
        }
    }
    return {};
}

// After sorting by start, a gap can only touch or overlap the last merged one, so a single pass is
// enough: 5:7, 1:3 and 3:4 become 1:4 and 5:7.
void merge_gaps(std::vector<std::pair<double, double>>& gaps)
{
    std::sort(gaps.begin(), gaps.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& g : gaps) {
        if (!merged.empty() && g.first <= merged.back().second) {
            // The larger end is kept because a gap can lie inside the one before it: 1:10 followed
            // by 2:3 stays 1:10.
            merged.back().second = std::max(merged.back().second, g.second);
        } else {
            merged.push_back(g);
        }
    }
    gaps = merged;
}

// Two outputs into one file would interleave into neither, one into the
// image (or the file the standard output or error goes to) would destroy
// it: compared by the files the paths name, however spelt.
std::string same_file(const Options& o)
{
    struct Named {
        const char* option;
        const std::string* path;
        FileIdentity written, entry;
    };
    std::vector<Named> named;
    for (const auto& [option, path] : {std::pair<const char*, const std::string*>{"--serial", &o.serial},
                                       {"--display-log", &o.display_log}, {"--results", &o.results},
                                       {"--vcd", &o.vcd}, {"--samples", &o.samples}, {"--pty-link", &o.pty_link}}) {
        if (!path->empty()) {
            const bool link = path == &o.pty_link;  // replaces the entry itself, not what it points to
            const FileIdentity written = *path == "-" ? open_file(STDOUT_FILENO) : file_written(*path);
            named.push_back({option, path, link ? directory_entry(*path) : written, directory_entry(*path)});
        }
    }
    auto clash = [&](const Named& a, const Named& b) {
        const bool link = a.path == &o.pty_link || b.path == &o.pty_link;
        return *a.path == *b.path || overwrites(a.written, b.written) || (link && overwrites(a.entry, b.entry));
    };
    for (std::size_t i = 0; i < named.size(); ++i) {
        const Named& n = named[i];
        for (std::size_t k = 0; k < i; ++k) {
            if (clash(named[k], n)) {
                return *named[k].path == *n.path
                           ? std::string(named[k].option) + " and " + n.option + " name the same file '" + *n.path + "'"
                           : std::string(named[k].option) + " '" + *named[k].path + "' and " + n.option + " '" +
                                 *n.path + "' name the same file";
            }
        }
        if (!o.image.empty()) {
            const Named image{"--image", &o.image, file_written(o.image), directory_entry(o.image)};
            if (clash(n, image)) {
                return *n.path == o.image ? std::string(n.option) + " would overwrite the --image '" + o.image + "'"
                                          : std::string(n.option) + " '" + *n.path + "' would overwrite the --image '" +
                                                o.image + "'";
            }
        }
        // "-" is the standard output itself; the counter's view goes there unless --serial does.
        const bool on_stdout = *n.path == "-";
        for (const auto& [fd, stream] : {std::pair<int, const char*>{STDOUT_FILENO, "output"}, {STDERR_FILENO, "error"}}) {
            if (!(on_stdout && fd == STDOUT_FILENO) && overwrites(n.written, open_file(fd))) {
                return std::string(n.option) + " '" + *n.path + "' is the file the standard " + stream + " goes to";
            }
        }
    }
    return {};
}

}  // namespace

std::string number_text(double value)
{
    // Six digits where they say the value exactly, as many more as it needs.
    char text[32];
    for (int digits = 6; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) {
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

double max_virtual_seconds() { return sim::InputSignal::kHorizonSeconds; }

std::string check_options(Options& o)
{
    const double horizon = max_virtual_seconds();
    const char* const horizon_why = " (the simulation's horizon)";
    if (o.seconds && *o.seconds > horizon) {
        return above("--seconds", *o.seconds, horizon, " s", horizon_why);
    }
    if (o.freq > kMaxFrequency) {
        return above("--freq", o.freq, kMaxFrequency, " Hz");
    }
    if (o.freq < 1.0 / horizon) {
        return below("--freq", o.freq, 1.0 / horizon, " Hz", " (one cycle within the horizon)");
    }
    if (std::string why = magnitude("--phase", o.phase, kMaxPhase, " cycles"); !why.empty()) {
        return why;
    }
    if (std::string why = check_disturbances(o, o.seconds ? *o.seconds : horizon); !why.empty()) {
        return why;
    }
    // Compared in periods of the fastest frequency the input reaches,
    // allowing for the rounding of the two decimal values and their product
    // (a few units in the last place): exactly ten periods is accepted.
    const double fast = fastest(o);
    if (o.jitter * fast > kMaxJitterPeriods * (1.0 + 4 * DBL_EPSILON)) {
        const std::string why = " (10 periods of the " + number_text(fast) + " Hz input)";
        return above("--jitter", o.jitter, kMaxJitterPeriods / fast, " s", why.c_str());
    }
    if (o.strobe_jitter > kMaxStrobeJitter) {
        return above("--strobe-jitter", o.strobe_jitter, kMaxStrobeJitter, " s");
    }
    if (o.rx_flood > 0.0 && o.rx_flood > kLineRate) {
        return above("--rx-flood", o.rx_flood, kLineRate, " bytes/s", " (the line rate at 115200 Bd)");
    }
    if (o.rx_flood > 0.0 && o.rx_flood < 1.0 / horizon) {
        return below("--rx-flood", o.rx_flood, 1.0 / horizon, " bytes/s", " (one byte within the horizon)");
    }
    if (o.crystal_start) {
        if (*o.crystal_start < 0.0) {
            return below("--crystal-start", *o.crystal_start, 0.0, " s", " (power-up)");
        }
        if (*o.crystal_start > horizon) {
            return above("--crystal-start", *o.crystal_start, horizon, " s", horizon_why);
        }
        if (o.no_crystal) {
            return "--crystal-start and --no-crystal contradict each other: a crystal that is not there never starts";
        }
    }
    for (const auto& g : o.gaps) {
        if (g.second > horizon) {
            return above("--gap", g.second, horizon, " s", horizon_why);
        }
    }
    merge_gaps(o.gaps);
    if (o.vcd.empty() && (o.vcd_window || !o.vcd_signals.empty())) {
        return std::string(o.vcd_window ? "--vcd-window" : "--vcd-signals") + " needs --vcd";
    }
    if (o.vcd_window) {
        if (o.vcd_window->second > horizon) {
            return above("--vcd-window", o.vcd_window->second, horizon, " s", horizon_why);
        }
        if (o.seconds && o.vcd_window->first >= *o.seconds) {
            return "--vcd-window: begins at " + number_text(o.vcd_window->first) +
                   " s, not before the run ends (--seconds " + number_text(*o.seconds) + ")";
        }
    }
    for (std::size_t i = 0; i < o.vcd_signals.size(); ++i) {
        if (std::find(o.vcd_signals.begin(), o.vcd_signals.begin() + i, o.vcd_signals[i]) !=
            o.vcd_signals.begin() + i) {
            return "--vcd-signals: " + o.vcd_signals[i] + " is listed twice";
        }
    }
    if (o.pty_keep && !o.pty) {
        return "--pty-keep needs --pty";
    }
    return same_file(o);
}

bool given_twice(const std::string& option, std::set<std::string>& seen)
{
    if (option == "--gap" || option == "--step" || option.rfind("--", 0) != 0) {
        return false;  // repeatable, or not an option
    }
    return !seen.insert(option).second;
}

}  // namespace counter
