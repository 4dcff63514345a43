// counter-sim's command line: bad arguments and outputs that cannot be
// written, the raw serial stream and the value-change dump, checked on the
// program itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "idle_image.h"
#include "options.h"
#include "program_run.h"
#include "scratch_dir.h"

namespace {

using program_run::Outcome;

Outcome run_counter_sim(const std::string& args)
{
    return program_run::run(std::string(COUNTER_SIM_PATH) + " " + args, scratch::path("stderr"));
}

// `@` in a case stands for a directory of its own, empty before the run.
std::string with_dir(std::string text, const std::string& dir)
{
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) {
        text.replace(at, 1, dir);
    }
    return text;
}

struct BadInput {
    const char* args;
    int status;
    const char* message;  // the whole of stderr, without "counter-sim: " and the newline
};

// Every refusal is one line and a status, and leaves no file behind: the
// outputs are opened only after every check, and those opened before one
// that fails are removed.
TEST(CounterCli, BadInputIsOneLineAStatusAndNoFileLeftBehind)
{
    const BadInput cases[] = {
        {"--bogus", 2, "unknown option '--bogus' (see --help)"},
        {"--freq", 2, "--freq needs a frequency in Hz"},
        {"--freq ten", 2, "--freq: 'ten' is not a frequency in Hz"},
        {"--freq 0", 2, "--freq must be above 0 Hz, not 0"},
        {"--freq 1e300 --results @/r", 2, "--freq: 1e+300 Hz is above the limit of 1e+09 Hz"},
        {"--freq 1e-9", 2, "--freq: 1e-09 Hz is below the limit of 1e-05 Hz (one cycle within the horizon)"},
        {"--freq 1 --freq 2", 2, "--freq is given twice"},
        {"--seconds 1x", 2, "--seconds: '1x' is not a number of seconds"},
        {"--seconds 1e10 --results @/r", 2, "--seconds: 1e+10 s is above the limit of 100000 s (the simulation's horizon)"},
        {"--phase 1e300", 2, "--phase: 1e+300 cycles is above the limit of 1e+06 cycles"},
        {"--drift -1e300", 2, "--drift: -1e+300 Hz/s is below the limit of -1000000 Hz/s (10 % of --freq per second)"},
        {"--jitter 1 --seconds 3 --fast", 2,
         "--jitter: 1 s is above the limit of 1e-06 s (10 periods of the 1e+07 Hz input)"},
        {"--jitter -1e-9", 2, "--jitter cannot be negative"},
        {"--strobe-jitter 1", 2, "--strobe-jitter: 1 s is above the limit of 0.001 s"},
        {"--rx-flood 1e6", 2, "--rx-flood: 1e+06 bytes/s is above the limit of 11520 bytes/s (the line rate at 115200 Bd)"},
        {"--strobe sideways", 2, "--strobe: 'sideways' is neither aligned nor free"},
        {"--gap 5:3", 2, "--gap: '5:3' ends before it begins"},
        {"--gap 5", 2, "--gap: '5' is not FROM:TO in seconds"},
        {"--gap 1:1e12 --serial @/s", 2, "--gap: 1e+12 s is above the limit of 100000 s (the simulation's horizon)"},
        {"--vcd-window 1:2 --results @/r", 2, "--vcd-window needs --vcd"},
        {"--vcd-signals PB10", 2, "--vcd-signals needs --vcd"},
        {"--vcd @/v --vcd-signals PE5,PZ9", 2, "--vcd-signals: no pin named 'PZ9'"},
        {"--vcd @/v --vcd-signals PB10,PB10", 2, "--vcd-signals: PB10 is listed twice"},
        {"--vcd @/v --vcd-window 1e300:1e301", 2,
         "--vcd-window: 1e+301 s is above the limit of 100000 s (the simulation's horizon)"},
        {"--vcd @/v --vcd-window 5:6 --seconds 3", 2,
         "--vcd-window: begins at 5 s, not before the run ends (--seconds 3)"},
        {"--samples @/s", 2, "--samples needs --image"},
        {"--emulate-idle", 2, "--emulate-idle needs --image"},
        {"--pty-keep", 2, "--pty-keep needs --pty"},
        {"--results @/a --serial @/a", 2, "--serial and --results name the same file '@/a'"},
        // Paths that cannot be used: the system's reason, and what was opened before is gone.
        {"--serial @ --seconds 1", 2, "--serial '@': cannot open: Is a directory"},
        {"--results @/r --vcd @/no/v.vcd --vcd-signals PB10 --seconds 1", 2, "--vcd '@/no/v.vcd': cannot open: No such file or directory"},
        {"--results @/r --pty --pty-link @/no/tty --seconds 1", 2, "--pty-link '@/no/tty': cannot link: No such file or directory"},
        {"--gdb 3333", 2, "--gdb needs --image"},
        {"--image x.elf --gdb 70000", 2, "--gdb: port must be a whole number from 0 to 65535, not 70000"},
        {"--image x.elf --gdb port", 2, "--gdb: 'port' is not a port number"},
        {"--image x.elf --gdb -1", 2, "--gdb: port must be a whole number from 0 to 65535, not -1"},
        // Values beside their limits, with the digits that tell them apart.
        {"--freq 1.000001e9", 2, "--freq: 1.000001e+09 Hz is above the limit of 1e+09 Hz"},
        {"--jitter 1.0000001e-6", 2, "--jitter: 1.0000001e-06 s is above the limit of 1e-06 s (10 periods of the 1e+07 Hz input)"},
        {"--freq 3 --jitter 3.334", 2, "--jitter: 3.334 s is above the limit of 3.3333333333333335 s (10 periods of the 3 Hz input)"},
        {"--vcd @/v --vcd-window 1.0000001:3 --seconds 1.00000005", 2,
         "--vcd-window: begins at 1.0000001 s, not before the run ends (--seconds 1.00000005)"},
        // A run that would have warned, refused: only why.
        {"--freq 2e8 --results @/no/r --seconds 1", 2, "--results '@/no/r': cannot open: No such file or directory"},
    };
    for (const BadInput& c : cases) {
        const std::string dir = scratch::path("out");
        std::filesystem::create_directory(dir);
        const Outcome o = run_counter_sim(with_dir(c.args, dir));
        EXPECT_EQ(o.status, c.status) << c.args;
        EXPECT_EQ(o.err, "counter-sim: " + with_dir(c.message, dir) + "\n") << c.args;
        EXPECT_TRUE(o.out.empty()) << c.args;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << c.args << ": a file was left behind";
        std::filesystem::remove_all(dir);
    }
}

// A full disk while running: the output that failed is named, with the
// reason and status 4, and the other outputs are closed complete.
TEST(CounterCli, AnOutputLostWhileRunningIsNamedAndTheOthersStayComplete)
{
    const char* outputs[] = {"--serial", "--results", "--display-log", "--vcd"};
    for (const char* option : outputs) {
        const std::string results = scratch::path("results_beside");
        const std::string other = std::string(option) == "--results" ? "--display-log " : "--results ";
        const Outcome o =
            run_counter_sim(std::string("--fast --seconds 3.2 --vcd-signals PB10 ") + option + " /dev/full " + other +
                            results + (std::string(option) == "--vcd" ? "" : " --vcd " + scratch::path("trace.vcd")));
        EXPECT_EQ(o.status, 4) << option;
        EXPECT_EQ(o.err, "counter-sim: " + std::string(option) + " '/dev/full': write failed: No space left on device\n")
            << option;
        // The trace is cut at its first slice, before any result.
        const std::string beside = program_run::read_file(results);
        ASSERT_TRUE(std::filesystem::exists(results)) << option;
        if (std::string(option) != "--vcd") {
            ASSERT_FALSE(beside.empty()) << option;
            EXPECT_EQ(beside.back(), '\n') << option;
            const std::string trace = program_run::read_file(scratch::path("trace.vcd"));
            ASSERT_FALSE(trace.empty()) << option;
            EXPECT_EQ(trace.back(), '\n') << option;
        }
    }
}

TEST(CounterCli, StandardOutputLostIsReportedWithStatus4)
{
    const Outcome o = run_counter_sim("--fast --seconds 1.5 >/dev/full");
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "counter-sim: standard output: write failed: No space left on device\n");
}

// A refused run leaves an earlier run's file as it was: an output opened
// before another one fails is emptied only once all are open, and the pty's
// link and the debugger's port are had before any is.
TEST(CounterCli, ARefusedRunLeavesAnExistingFileAsItWas)
{
    const std::string results = scratch::path("kept_results"), image = scratch::path("idle.elf");
    std::ofstream(image, std::ios::binary) << idle_image::bytes();
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &size), 0);
    const std::string refusals[] = {
        "--serial " + scratch::dir(),
        "--pty-link " + scratch::path("no/tty"),
        "--image " + image + " --gdb " + std::to_string(ntohs(a.sin_port)),
    };
    for (const std::string& r : refusals) {
        std::ofstream(results) << "an earlier run\n";
        const Outcome o = run_counter_sim("--seconds 1 --results " + results + " " + r);
        EXPECT_EQ(o.status, 2) << r << ": " << o.err;
        EXPECT_EQ(program_run::read_file(results), "an earlier run\n") << r;
    }
    close(taken);
}

// The board's register window is reserved by the first board, not before
// main: help and refusals need little address space. (The sanitizers
// reserve more than this limit for themselves.)
#ifndef __SANITIZE_ADDRESS__
TEST(CounterCli, HelpAndRefusalsRunWithLittleAddressSpace)
{
    const std::string limit = "ulimit -v 4000000; ";
    const Outcome help = program_run::run(limit + COUNTER_SIM_PATH + " --help", scratch::path("stderr"));
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: counter-sim", 0), 0u);
    const Outcome bad = program_run::run(limit + COUNTER_SIM_PATH + " --freq 0", scratch::path("stderr"));
    EXPECT_EQ(bad.status, 2) << bad.err;
}
#endif

// The window must start at a multiple of 4 GiB, but a run needs no more
// address space than the window and the program: 6 GB is too little for
// twice the window. Below the window's size a run fails as it starts, says
// why, and leaves no output file.
#ifndef __SANITIZE_ADDRESS__
TEST(CounterCli, TheRegisterWindowNeedsOnlyItsOwnAddressSpace)
{
    const Outcome fits = program_run::run("ulimit -v 6000000; " + std::string(COUNTER_SIM_PATH) +
                                              " --fast --seconds 1.2 --serial -",
                                          scratch::path("stderr"));
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fits.out, "1.0000000000E+07\r\n");

    const std::string results = scratch::path("results_without_window");
    const Outcome short_of_it = program_run::run("ulimit -v 3000000; " + std::string(COUNTER_SIM_PATH) +
                                                     " --fast --seconds 1 --results " + results,
                                                 scratch::path("stderr"));
    EXPECT_EQ(short_of_it.status, 1) << short_of_it.err;
    EXPECT_NE(short_of_it.err.find("register window"), std::string::npos) << short_of_it.err;
    EXPECT_FALSE(std::ifstream(results).good());
}
#endif

TEST(CounterCli, FrequencyBeyondTheInputIsAcceptedWithAWarning)
{
    const struct {
        std::vector<std::string> args;
        const char* limit;  // in the warning; none: no warning
    } cases[] = {
        {{"--freq", "150e6"}, "120000000 Hz"},
        {{"--freq", "150e6", "--no-crystal"}, "120000000 Hz"},
        {{"--freq", "15e6", "--no-crystal"}, "14000000 Hz without the crystal"},
        {{"--freq", "14e6", "--no-crystal"}, nullptr},
        {{"--freq", "17e6"}, nullptr},
    };
    for (const auto& c : cases) {
        const counter::ParseResult r = counter::parse_options(c.args);
        ASSERT_TRUE(r.options) << r.error;
        if (c.limit == nullptr) {
            EXPECT_TRUE(r.warnings.empty()) << c.args[1] << ": " << r.warnings[0];
            continue;
        }
        ASSERT_EQ(r.warnings.size(), 1u) << c.args[1];
        EXPECT_NE(r.warnings[0].find(c.limit), std::string::npos) << r.warnings[0];
    }
}

// A value exactly at its limit is within it, however the limit is worked out.
TEST(CounterCli, ValuesAtTheirLimitsAreAccepted)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--freq", "1e9"},
        {"--freq", "1e-5"},
        {"--seconds", "1e5"},
        {"--phase", "-1e6"},
        {"--drift", "1e4", "--seconds", "1000"},
        {"--strobe-jitter", "1e-3"},
        {"--rx-flood", "11520"},
        {"--freq", "1e-5", "--jitter", "1e6"},  // ten periods
        {"--freq", "3", "--jitter", "3.3333333333333335"},
        {"--freq", "7e6", "--jitter", "1.4285714285714286e-6"},
        {"--vcd", "v", "--seconds", "100000", "--vcd-window", "99999.9:100000"},
    };
    for (const auto& args : cases) {
        const counter::ParseResult r = counter::parse_options(args);
        EXPECT_TRUE(r.options) << args[0] << " " << args[1] << ": " << r.error;
    }
}

TEST(CounterCli, OverlappingAndTouchingGapsMergeIntoOne)
{
    const counter::ParseResult r =
        counter::parse_options({"--gap", "3:5", "--gap", "2:4", "--gap", "5:6", "--gap", "8:9", "--gap", "2.5:3"});
    ASSERT_TRUE(r.options) << r.error;
    const std::vector<std::pair<double, double>> merged = {{2, 6}, {8, 9}};
    EXPECT_EQ(r.options->gaps, merged);
}

TEST(CounterCli, SerialToStdoutIsExactlyTheLineBytes)
{
    const Outcome o = run_counter_sim("--fast --seconds 3.5 --serial -");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "1.0000000000E+07\r\n1.0000000000E+07\r\n1.0000000000E+07\r\n");
}

TEST(CounterCli, TraceIsAValueChangeDumpWithTheSerialLine)
{
    const std::string vcd = scratch::path("counter.vcd");
    const Outcome o = run_counter_sim("--fast --seconds 1.2 --vcd " + vcd +
                                      " --vcd-signals PB10,PC0,PE6 --vcd-window 1.1:1.2");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string text = program_run::read_file(vcd);
    EXPECT_EQ(text.rfind("$version", 0), 0u);
    EXPECT_NE(text.find("$timescale 1ps $end"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 ! PB10 $end"), std::string::npos);
    EXPECT_NE(text.find("$enddefinitions $end"), std::string::npos);
    // The result line of 1.12 s goes out on PB10: 18 bytes, many transitions.
    std::size_t transitions = 0;
    std::istringstream lines(text.substr(text.find("$end\n#")));
    for (std::string line; std::getline(lines, line);) {
        transitions += line == "0!" || line == "1!";
    }
    EXPECT_GT(transitions, 60u);
}

}  // namespace
