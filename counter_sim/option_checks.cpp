#include "option_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

std::string text(const char* format, const std::string& option, double value, double limit, const char* unit,
                 const char* why)
{
    char line[256];
    std::snprintf(line, sizeof line, format, option.c_str(), value, unit, limit, unit, why);
    return line;
}

std::string above(const std::string& option, double value, double limit, const char* unit, const char* why = "")
{
    return text("%s: %.6g%s is above the limit of %.6g%s%s", option, value, limit, unit, why);
}

std::string below(const std::string& option, double value, double limit, const char* unit, const char* why = "")
{
    return text("%s: %.6g%s is below the limit of %.6g%s%s", option, value, limit, unit, why);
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

}  // namespace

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
    const double max_jitter = kMaxJitterPeriods / o.freq;
    if (o.jitter > max_jitter) {
        char why[96];
        std::snprintf(why, sizeof why, " (10 periods of the %.6g Hz input)", o.freq);
        return above("--jitter", o.jitter, max_jitter, " s", why);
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
            char line[160];
            std::snprintf(line, sizeof line, "--vcd-window: begins at %.6g s, not before the run ends (--seconds %.6g)",
                          o.vcd_window->first, *o.seconds);
            return line;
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
    // Two outputs into one file would interleave into neither.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--serial", &o.serial},   {"--display-log", &o.display_log}, {"--results", &o.results},
        {"--vcd", &o.vcd},         {"--samples", &o.samples},         {"--pty-link", &o.pty_link}};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (!outputs[i].second->empty() && *outputs[i].second == *outputs[k].second) {
                return std::string(outputs[k].first) + " and " + outputs[i].first + " name the same file '" +
                       *outputs[i].second + "'";
            }
        }
        if (!o.image.empty() && *outputs[i].second == o.image) {
            return std::string(outputs[i].first) + " would overwrite the --image '" + o.image + "'";
        }
    }
    return {};
}

bool given_twice(const std::string& option, std::set<std::string>& seen)
{
    if (option == "--gap" || option.rfind("--", 0) != 0) {
        return false;  // repeatable, or not an option
    }
    return !seen.insert(option).second;
}

}  // namespace counter
