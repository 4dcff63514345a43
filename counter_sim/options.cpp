/*
 * Turns the argument list into an Options value, or into one line saying why it cannot. A single
 * loop walks the arguments, and each branch reads, converts and range-tests its own value before
 * the next argument is looked at. Rules that tie options together wait until the loop is over, so
 * the order of options on the command line does not matter to them. The checks of option_checks.h
 * run next and may still change the options, and the warnings are worked out from the result. The
 * first failure ends the parse; warnings leave the options usable.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "option_checks.h"

#include "noise_option.h"

namespace counter {

namespace {

// Timer inputs are sampled at the 240 MHz timer clock: a 50 % square wave
// counts correctly up to half of it.
constexpr double kCountLimit = 120e6;

// Accepts text only if strtod consumes every character of it, so "10k" and "5 " fail while "10e6"
// passes. On failure value may already be overwritten, so callers must look at the result first.
bool to_number(const std::string& text, double& value)
{
    if (text.empty()) {
        return false;
    }
    // strtod sets errno on a range error but does not clear it on success; without this reset an
    // older error would reject a good number.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // errno catches overflow such as 1e999. isfinite is needed besides, because strtod reads "inf"
    // and "nan" as valid numbers without setting errno.
    return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// Splits at the first colon and converts both halves in full: "2:5" gives (2, 5), while "1:2:3"
// fails because "2:3" is not a number. The order of the two is left to the caller, since for
// --step the second one is a frequency.
bool to_range(const std::string& text, std::pair<double, double>& range)
{
    const auto colon = text.find(':');
    return colon != std::string::npos && to_number(text.substr(0, colon), range.first) &&
           to_number(text.substr(colon + 1), range.second);
}

}  // namespace

const std::vector<std::string>& traceable_pins()
{
    // Names match exactly, case included. The help text spells the same pins out by hand, so a pin
    // added here has to be added there too.
    static const std::vector<std::string> pins = {"PE5",  "PC0",  "PE6",  "PB8",  "PB3",  "PD9",  "PD10", "PD11",
                                                  "PD12", "PD13", "PD14", "PD15", "PB10", "PB11"};
    return pins;
}

const char* usage()
{
    // Adjacent literals join into one string, with nothing filled in at run time. The defaults
    // quoted here, such as 10e6 Hz and port 3333, are copies of values set elsewhere in the code
    // and must be changed together with them.
    return "usage: counter-sim [options]\n"
           "  --freq HZ             input frequency (default 10e6)\n"
           "  --seconds S           virtual seconds to run (default: until Ctrl-C; at most 100000)\n"
           "  --fast                run as fast as possible instead of in real time\n"
           "  --strobe aligned|free strobe at the next input edge, or free-running\n"
           "  --jitter SECONDS      rms period jitter of the input\n"
           "  --strobe-jitter SECONDS  rms jitter of the strobe edge\n"
           "  --drift HZ_PER_S      linear frequency drift of the input\n"
           "  --phase CYCLES        input phase at time 0\n"
           "  --gap FROM:TO         no input between these virtual seconds (repeatable)\n"
           "  --step T:HZ           the input's frequency becomes HZ at T seconds (repeatable)\n"
           "  --miss-edges P        each input edge is lost with probability P\n"
           "  --extra-edges RATE    spurious input edges per second\n"
           "  --noise PRESET|LIST   phase noise of the input: ocxo, rubidium, tcxo, gpsdo, or\n"
           "                        h2=..,h1=..,h0=..,h-1=..,h-2=.. (one-sided S_y(f) = sum of h_a f^a)\n"
           "  --seed N              seed of the jitter and the phase noise (default 1)\n"
           "  --no-crystal          the 10 MHz crystal does not oscillate\n"
           "  --crystal-start S     the crystal oscillates only S seconds after power-up\n"
           "  --pll-no-lock         PLL1 never reports lock\n"
           "  --hsi-ppm PPM         error of the internal 64 MHz oscillator, the reference\n"
           "                        without the crystal (default +2000)\n"
           "  --ref-ppm PPM         frequency offset of the 10 MHz crystal (default 0)\n"
           "  --ref-ageing PPM_PER_DAY  linear ageing of the crystal (default 0)\n"
           "  --ref-noise PRESET|LIST  phase noise of the crystal, as for --noise (default none)\n"
           "  --no-display          no display attached\n"
           "  --display-stuck-busy  the display controller never clears its busy flag\n"
           "  --serial FILE         the bytes sent on the serial port ('-': stdout)\n"
           "  --display-log FILE    one line per change of the display: T|line 1|line 2|\n"
           "  --results FILE        one line per evaluated window: T result samples\n"
           "  --vcd FILE            value-change dump of the board's pins\n"
           "  --vcd-signals LIST    pins to dump, comma-separated (PE5,PC0,PE6,PB8,PB3,PD9..PD15,PB10,PB11)\n"
           "  --vcd-window FROM:TO  dump only these virtual seconds\n"
           "  --pty                 send the serial output to a pseudo-terminal\n"
           "  --pty-link PATH       with --pty or alone: a symlink PATH to the pseudo-terminal\n"
           "  --pty-keep            with --pty: keep what was sent while nobody had it open\n"
           "  --rx-flood BYTES_PER_S  bytes received on the serial port\n"
           "  --report              print timing and counts at the end\n"
           "  --image FILE          run this firmware image on the emulated core\n"
           "  --emulate-idle        with --image: emulate idle polling loops, not count them\n"
           "  --samples FILE        with --image: each sample the regression takes (events ticks),\n"
           "                        '=' where a window is evaluated\n"
           "  --gdb [PORT]          with --image: start halted, serve GDB on 127.0.0.1:PORT (default 3333)\n"
           "  --help                this text\n";
}

// Expects the arguments without the program name: args[0] is already treated as an option. On
// success error is empty and options is set; on failure it is the other way round.
ParseResult parse_options(const std::vector<std::string>& args)
{
    ParseResult r;
    Options o;
    // Every refusal leaves through here. The reason passed in may be r.error itself, as number()
    // leaves it, and assigning a string to itself keeps it intact. The half-filled o is simply
    // dropped.
    auto fail = [&](const std::string& why) {
        r.options.reset();
        r.error = why;
        return r;
    };
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A reference to this element, not to args[i] later on: value() advances i, yet messages
        // built from a afterwards still name the option and not its value.
        const std::string& a = args[i];
        if (given_twice(a, seen)) {
            return fail(a + " is given twice");
        }
        // Takes the next argument whatever it looks like, so a negative number can be a value. For
        // the same reason "--freq --fast" is reported as '--fast' not being a frequency. When
        // nothing follows, i stays where it was.
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string v;
        // Leaves the raw text in v, which lets the range messages quote what was typed instead of
        // a reformatted number. On failure the reason is in r.error, ready for fail().
        auto number = [&](double& out, const char* what) -> bool {
            if (!value(v)) {
                r.error = a + " needs " + what;
                return false;
            }
            if (!to_number(v, out)) {
                r.error = a + ": '" + v + "' is not " + what;
                return false;
            }
            return true;
        };
        if (a == "--help" || a == "-h") {
            // Parsing goes on after this, so an error in a later argument still wins over the help
            // request.
            o.help = true;
        } else if (a == "--freq") {
            if (!number(o.freq, "a frequency in Hz")) return fail(r.error);
            if (o.freq <= 0.0) return fail("--freq must be above 0 Hz, not " + v);
        } else if (a == "--seconds") {
            double s;
            if (!number(s, "a number of seconds")) return fail(r.error);
            if (s <= 0.0) return fail("--seconds must be above 0, not " + v);
            o.seconds = s;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--strobe") {
            if (!value(v)) return fail("--strobe needs aligned or free");
            // Setting true explicitly matters little for the default, but it keeps the field
            // independent of what Options starts with.
            if (v == "aligned") o.aligned = true;
            else if (v == "free") o.aligned = false;
            else return fail("--strobe: '" + v + "' is neither aligned nor free");
        } else if (a == "--jitter" || a == "--strobe-jitter") {
            double j;
            if (!number(j, "a time in seconds")) return fail(r.error);
            if (j < 0.0) return fail(a + " cannot be negative");
            (a == "--jitter" ? o.jitter : o.strobe_jitter) = j;
        } else if (a == "--drift") {
            if (!number(o.drift, "a drift in Hz per second")) return fail(r.error);
        } else if (a == "--miss-edges") {
            if (!number(o.miss_edges, "a probability")) return fail(r.error);
            // Both ends are excluded: 0 is what leaving the option out means, and at 1 no edge
            // would remain.
            if (!(o.miss_edges > 0.0 && o.miss_edges < 1.0)) {
                return fail("--miss-edges: " + v + " is not a probability above 0 and below 1");
            }
        } else if (a == "--extra-edges") {
            if (!number(o.extra_edges, "a rate in edges per second")) return fail(r.error);
            if (!(o.extra_edges > 0.0)) return fail("--extra-edges must be above 0 edges/s, not " + v);
        } else if (a == "--step") {
            std::pair<double, double> step;
            if (!value(v)) return fail("--step needs T:HZ");
            // This tests the syntax alone; neither T nor HZ is compared with a range in this
            // branch. Steps are kept in the order given.
            if (!to_range(v, step)) return fail("--step: '" + v + "' is not T:HZ");
            o.steps.push_back(step);
        } else if (a == "--phase") {
            if (!number(o.phase, "a phase in cycles")) return fail(r.error);
        } else if (a == "--gap" || a == "--vcd-window") {
            std::pair<double, double> g;
            if (!value(v)) return fail(a + " needs FROM:TO in seconds");
            if (!to_range(v, g)) return fail(a + ": '" + v + "' is not FROM:TO in seconds");
            if (g.first < 0.0) return fail(a + ": '" + v + "' begins before 0");
            // Equal ends are refused as well: an interval [from, to) such as 5:5 would be empty.
            if (g.second <= g.first) return fail(a + ": '" + v + "' ends before it begins");
            if (a == "--gap") o.gaps.push_back(g);
            else o.vcd_window = g;
        } else if (a == "--noise") {
            if (!value(v)) return fail("--noise needs a preset or a list such as h2=1e-25,h0=1e-22");
            std::string why;
            const auto h = parse_noise(v, why);
            if (!h) return fail("--noise: " + why);
            o.noise = *h;
        } else if (a == "--seed") {
            if (!value(v)) return fail("--seed needs a whole number");
            // As in to_number, errno must be clear so that ERANGE afterwards can come from this
            // call alone.
            errno = 0;
            char* end = nullptr;
            const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
            // The digit test is needed because strtoull accepts a sign and leading blanks: "-1"
            // would wrap round to 18446744073709551615 without an error. errno covers the other
            // end, where 18446744073709551616 no longer fits.
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || errno != 0 ||
                end != v.c_str() + v.size()) {
                return fail("--seed: '" + v + "' is not a whole number from 0 to 18446744073709551615");
            }
            o.seed = n;
        } else if (a == "--no-crystal") {
            o.no_crystal = true;
        } else if (a == "--crystal-start") {
            double s;
            if (!number(s, "a number of seconds")) return fail(r.error);
            o.crystal_start = s;
        } else if (a == "--pll-no-lock") {
            o.pll_no_lock = true;
        } else if (a == "--hsi-ppm") {
            if (!number(o.hsi_ppm, "an error in parts per million")) return fail(r.error);
            // The limit itself is allowed, in either direction.
            if (!(std::fabs(o.hsi_ppm) <= sim::kMaxHsiPpm)) {
                return fail("--hsi-ppm: " + v + " is beyond the +-" + std::to_string(static_cast<int>(sim::kMaxHsiPpm)) +
                            " ppm an internal oscillator can be off");
            }
        } else if (a == "--ref-ppm" || a == "--ref-ageing") {
            const bool offset = a == "--ref-ppm";
            // The number is written straight into o before its range is tested. That is harmless,
            // as a refusal discards o as a whole.
            double& slot = offset ? o.reference.ppm : o.reference.ageing_ppm_per_day;
            if (!number(slot, offset ? "an offset in parts per million" : "an ageing in ppm per day")) return fail(r.error);
            const double limit = offset ? sim::kMaxReferencePpm : sim::kMaxReferenceAgeingPpmPerDay;
            if (!(std::fabs(slot) <= limit)) {
                char text[64];
                std::snprintf(text, sizeof text, "%g", limit);
                return fail(a + ": " + v + " is beyond the +-" + text + (offset ? " ppm" : " ppm per day") +
                            " a 10 MHz crystal can be off");
            }
        } else if (a == "--ref-noise") {
            if (!value(v)) return fail("--ref-noise needs a preset or a list such as h2=1e-25,h0=1e-22");
            std::string why;
            const auto h = parse_noise(v, why);
            if (!h) return fail("--ref-noise: " + why);
            o.reference.noise = *h;
        } else if (a == "--no-display") {
            o.no_display = true;
        } else if (a == "--display-stuck-busy") {
            o.display_stuck_busy = true;
        } else if (a == "--serial" || a == "--display-log" || a == "--results" || a == "--vcd" || a == "--image" ||
                   a == "--samples") {
            // An empty name has to be refused because an empty string in these fields stands for
            // an option not given, as the --image test after the loop relies on.
            if (!value(v) || v.empty()) return fail(a + " needs a file name");
            (a == "--serial" ? o.serial : a == "--display-log" ? o.display_log
                                        : a == "--results"      ? o.results
                                        : a == "--vcd"          ? o.vcd
                                        : a == "--samples"      ? o.samples
                                                                : o.image) = v;
        } else if (a == "--vcd-signals") {
            if (!value(v) || v.empty()) return fail("--vcd-signals needs a list of pins");
            std::size_t start = 0;
            // The bound is <= so that an empty last item is seen too. For "PE5," the second pass
            // starts at 4, equal to the size, finds an empty name and refuses it. For "PE5" the
            // comma position is clamped to 3, start becomes 4 and the loop ends.
            while (start <= v.size()) {
                const std::size_t comma = std::min(v.find(',', start), v.size());
                const std::string pin = v.substr(start, comma - start);
                const auto& known = traceable_pins();
                if (std::find(known.begin(), known.end(), pin) == known.end()) {
                    return fail("--vcd-signals: no pin named '" + pin + "'");
                }
                o.vcd_signals.push_back(pin);
                start = comma + 1;
            }
        } else if (a == "--pty") {
            o.pty = true;
        } else if (a == "--pty-link") {
            if (!value(v) || v.empty()) return fail("--pty-link needs a path");
            o.pty_link = v;
            // A link needs a pseudo-terminal to point to, so this option switches it on by itself.
            o.pty = true;
        } else if (a == "--pty-keep") {
            o.pty_keep = true;
        } else if (a == "--rx-flood") {
            if (!number(o.rx_flood, "a rate in bytes per second")) return fail(r.error);
            if (o.rx_flood <= 0.0) return fail("--rx-flood must be above 0 bytes per second");
        } else if (a == "--report") {
            o.report = true;
        } else if (a == "--gdb") {
            // The default goes in first and is replaced below if a port follows.
            o.gdb_port = 3333;
            // The port is optional: the next argument, unless it is an option
            // ("-1" is a port out of range, not an option).
            const std::string next = i + 1 < args.size() ? args[i + 1] : std::string();
            // With "--gdb --fast" the second word stays for the next pass of the loop. With "--gdb
            // -1" the digit makes it a port, which the range test then refuses by its value. A
            // lone "-" is not taken as a port.
            const bool port_given = !next.empty() && (next[0] != '-' || (next.size() > 1 && std::isdigit(
                                                                             static_cast<unsigned char>(next[1]))));
            if (port_given) {
                double port;
                if (!number(port, "a port number")) return fail(r.error);
                // Tested as a double before the cast, so that 70000 or 3333.5 is refused rather
                // than cut to fit. 0 passes.
                if (port < 0 || port > 65535 || port != std::floor(port)) {
                    return fail("--gdb: port must be a whole number from 0 to 65535, not " + v);
                }
                o.gdb_port = static_cast<int>(port);
            }
        } else if (a == "--emulate-idle") {
            o.emulate_idle = true;
        } else {
            return fail("unknown option '" + a + "' (see --help)");
        }
    }
    // Done after the loop so that --gdb may come before --image. gdb_port is tested for being set,
    // not for its value, so port 0 counts as given. If several of these options lack an image, the
    // message names one of them.
    if (o.image.empty() && (o.emulate_idle || !o.samples.empty() || o.gdb_port)) {
        return fail(std::string(o.emulate_idle ? "--emulate-idle" : o.gdb_port ? "--gdb" : "--samples") +
                    " needs --image");
    }
    // Must come before o is copied into the result, because it takes o by reference and merges
    // gaps in it.
    if (std::string why = check_options(o); !why.empty()) {
        return fail(why);
    }
    // An empty pin list means all pins, PE5 included.
    const bool traces_input = !o.vcd.empty() && (o.vcd_signals.empty() ||
                              std::find(o.vcd_signals.begin(), o.vcd_signals.end(), "PE5") != o.vcd_signals.end());
    // Each input cycle changes the pin twice, hence 2 * freq in the message: at the default 10 MHz
    // it says 2e+07 changes per virtual second. A window bounds the dump, so it silences the
    // warning.
    if (traces_input && !o.vcd_window && o.freq > 1e5) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "warning: tracing PE5 writes %.3g changes per virtual second; --vcd-window keeps the file small",
                      2 * o.freq);
        r.warnings.push_back(text);
    }
    // The frequency goes through number_text so that it cannot look equal to the limit: with %.6g,
    // 120000001 Hz would read 1.2e+08.
    const auto above_limit = [&](double limit, const char* consequence) {
        char text[240];
        std::snprintf(text, sizeof text, "warning: %s Hz is above the counting limit of %.0f Hz %s",
                      number_text(o.freq).c_str(), limit, consequence);
        r.warnings.push_back(text);
    };
    // Without the crystal the timers run at 32 MHz from the internal
    // oscillator. They count up to half that, but above 14 MHz the strobe's
    // latch falls within a tick of an input edge in most samples, and the
    // counter refuses most windows.
    constexpr double kFallbackCountLimit = 14e6;
    // The upper bound keeps this warning and the next one apart. Without the crystal, 20 MHz gets
    // this one, while 130 MHz gets just the one below.
    if (o.no_crystal && o.freq > kFallbackCountLimit && o.freq <= kCountLimit) {
        above_limit(kFallbackCountLimit, "without the crystal (the 32 MHz timer clock of the internal oscillator): "
                                         "most windows are refused, or the input aliases");
    }
    if (o.freq > kCountLimit) {
        above_limit(kCountLimit, "(half the 240 MHz timer clock); the input aliases, as it would on the board");
    }
    r.options = o;
    return r;
}

}  // namespace counter
