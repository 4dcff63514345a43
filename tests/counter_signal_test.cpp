// counter-sim ends on SIGINT and SIGTERM within a second, at any point and in
// a run the host cannot keep up with, with every file ending in a complete
// line; the files are followed while it runs (one line flushed at a time).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SignalCase {
    const char* name;
    const char* args;
    int signal;
    bool wait_for_result;  // send it once the results file holds two lines
    double wait;           // else after this many seconds
    bool behind;           // real time surely not kept: said, once
};

// Waits up to `limit` for the process to exit; its status, or -1.
int wait_for(pid_t pid, Clock::duration limit)
{
    const auto until = Clock::now() + limit;
    for (;;) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        if (Clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(CounterSignals, EndTheRunWithinASecondWithCompleteFiles)
{
    const SignalCase cases[] = {
        {"real time, SIGTERM after a result", "", SIGTERM, true, 0, false},
        {"real time, SIGINT after a result", "", SIGINT, true, 0, false},
        // Ten periods of jitter, the most the option takes: the host keeps up
        // with a quarter of real time or less.
        {"heavy jitter in real time, SIGINT", "--jitter 1e-6", SIGINT, false, 2.5, true},
        {"heavy jitter as fast as it goes, SIGTERM", "--jitter 1e-6 --fast", SIGTERM, false, 0.5, false},
    };
    for (const SignalCase& c : cases) {
        const std::string results = scratch::path("results"), log = scratch::path("display"),
                          vcd = scratch::path("trace.vcd"), serial = scratch::path("serial");
        for (const std::string& file : {results, log, vcd, serial}) {
            std::remove(file.c_str());  // a case waits for its own lines
        }
        std::vector<std::string> args = {COUNTER_SIM_PATH, "--results", results, "--display-log", log,
                                         "--vcd",          vcd,         "--vcd-signals", "PB10,PC0", "--serial",
                                         serial};
        for (std::size_t at = 0, end; *c.args && at != std::string::npos; at = end == std::string::npos ? end : end + 1) {
            end = std::string(c.args).find(' ', at);
            args.push_back(std::string(c.args).substr(at, end - at));
        }
        const pid_t pid = program_run::spawn(args, scratch::path("stderr"));
        ASSERT_GT(pid, 0) << c.name;
        if (c.wait_for_result) {
            // Flushed as each line completes: there while the run goes on. The
            // second window ends at 1.13 s, after the display's first change.
            const auto lines = [](const std::string& file) {
                const std::string text = program_run::read_file(file);
                return std::count(text.begin(), text.end(), '\n');
            };
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (lines(results) < 2 && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_GE(lines(results), 2) << c.name;
            EXPECT_GE(lines(log), 1) << c.name;
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(c.wait));
        }
        kill(pid, c.signal);
        EXPECT_EQ(wait_for(pid, std::chrono::seconds(1)), 0)
            << c.name << ": not ended within a second: " << program_run::read_file(scratch::path("stderr"));
        for (const std::string& file : {results, log, vcd, serial}) {
            const std::string text = program_run::read_file(file);
            if (!text.empty()) {
                EXPECT_EQ(text.back(), '\n') << c.name << ": " << file << " ends in the middle of a line";
            }
        }
        EXPECT_FALSE(program_run::read_file(vcd).empty()) << c.name;
        const std::string err = program_run::read_file(scratch::path("stderr"));
        const std::string lag = "counter-sim: real time not kept: the simulation runs at ";
        const std::size_t told = err.find(lag);
        // (A slow build may fall behind in the plain cases too.)
        if (c.behind) {
            ASSERT_NE(told, std::string::npos) << c.name << ": " << err;
            EXPECT_LT(std::strtod(err.c_str() + told + lag.size(), nullptr), 1.0) << err;
        }
        if (told != std::string::npos) {
            EXPECT_EQ(err.find(lag, told + 1), std::string::npos) << c.name << ": said twice";
        }
    }
}

}  // namespace
