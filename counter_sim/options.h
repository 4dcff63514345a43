// Command line of the simulated counter.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "phase_noise.h"
#include "rcc.h"
#include "reference_clock.h"

namespace counter {

struct Options {
    double freq = 10e6;            // input frequency, Hz
    std::optional<double> seconds; // virtual time to run; none: until interrupted
    bool fast = false;             // no pacing to real time
    bool aligned = true;           // strobe aligned to an input edge, or free
    double jitter = 0.0;           // input period jitter, rms seconds
    double strobe_jitter = 0.0;    // strobe edge jitter, rms seconds
    double drift = 0.0;            // Hz per second
    double phase = 0.0;            // cycles at time 0
    std::vector<std::pair<double, double>> gaps;  // signal absent [from, to), seconds
    std::vector<std::pair<double, double>> steps; // (seconds, Hz): the input's frequency from then on
    double miss_edges = 0.0;       // probability that an input edge is lost
    double extra_edges = 0.0;      // spurious input edges per second
    sim::PowerLaw noise;           // the input's phase noise
    std::optional<uint64_t> seed;  // of the input's jitter and phase noise
    bool no_crystal = false;
    std::optional<double> crystal_start;  // s after power-up before the crystal oscillates
    bool pll_no_lock = false;             // PLL1 never reports lock
    double hsi_ppm = sim::kTypicalHsiPpm;  // error of the internal oscillator
    sim::Reference reference;      // error of the 10 MHz crystal (exact by default)
    bool no_display = false;
    bool display_stuck_busy = false;
    std::string serial;       // file for the raw serial bytes, "-" for stdout
    std::string display_log;  // file for the display changes
    std::string results;      // file for the evaluated windows
    std::string vcd;          // value-change dump
    std::vector<std::string> vcd_signals;  // pins to trace (empty: all)
    std::optional<std::pair<double, double>> vcd_window;
    bool pty = false;
    double rx_flood = 0.0;  // bytes per second injected on the serial input
    bool report = false;
    std::string image;      // run this ELF image on the emulated core instead
    bool emulate_idle = false;  // image: emulate idle polling loops instead of counting them
    std::string samples;        // image: every sample the regression takes, window by window
    std::optional<int> gdb_port;  // image: serve a debugger on this loopback port (0: any free one)
    bool help = false;

    // The serial port's pseudo-terminal: a fixed path to it (a symlink), and
    // keeping what was sent while nobody had it open.
    std::string pty_link;
    bool pty_keep = false;
};

struct ParseResult {
    std::optional<Options> options;  // none: error holds the one-line reason
    std::string error;
    std::vector<std::string> warnings;
};

ParseResult parse_options(const std::vector<std::string>& args);
const char* usage();

// The pins a trace can show, by their names.
const std::vector<std::string>& traceable_pins();

}  // namespace counter
