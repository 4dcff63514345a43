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

std::string magnitude(const std::string& option, double value, double limit, const char* unit)
{
    return std::fabs(value) > limit ? (value > 0 ? above(option, value, limit, unit)
                                                 : below(option, value, -limit, unit))
                                    : std::string();
}

void merge_gaps(std::vector<std::pair<double, double>>& gaps)
{
    std::sort(gaps.begin(), gaps.end());
    std::vector<std::pair<double, double>> merged;
    for (const auto& g : gaps) {
        if (!merged.empty() && g.first <= merged.back().second) {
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
    // The input's frequency stays within the model's range over the horizon.
    if (std::string why = magnitude("--drift", o.drift, kMaxFrequency / horizon, " Hz/s"); !why.empty()) {
        return why;
    }
    // Compared in periods, allowing for the rounding of the two decimal
    // values and their product (a few units in the last place): 10 / freq
    // rounds too, and exactly ten periods was refused as above its limit.
    if (o.jitter * o.freq > kMaxJitterPeriods * (1.0 + 4 * DBL_EPSILON)) {
        const std::string why = " (10 periods of the " + number_text(o.freq) + " Hz input)";
        return above("--jitter", o.jitter, kMaxJitterPeriods / o.freq, " s", why.c_str());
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
    if (option == "--gap" || option.rfind("--", 0) != 0) {
        return false;  // repeatable, or not an option
    }
    return !seen.insert(option).second;
}

}  // namespace counter
