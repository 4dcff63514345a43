// The serial port on a pseudo-terminal behaves as a serial line: what is
// sent while nobody has it open is lost (unless --pty-keep), so a terminal
// program opened late starts at a whole line; --pty-link gives it a fixed
// path, gone when the run ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "program_run.h"
#include "scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

struct PtyCase {
    const char* name;
    bool keep;
    const char* expected;  // what the late reader gets
};

TEST(CounterPty, ALateReaderGetsOnlyWhatWasSentWhileItListened)
{
    const PtyCase cases[] = {
        {"dropped before the reader", false, "1.0000000000E+07\r\n1.0000000000E+07\r\n"},
        {"kept with --pty-keep", true, "1.0000000000E+07\r\n1.0000000000E+07\r\n1.0000000000E+07\r\n"},
    };
    for (const PtyCase& c : cases) {
        const std::string link = scratch::path("tty"), results = scratch::path("results");
        std::filesystem::remove(results);
        std::vector<std::string> args = {COUNTER_SIM_PATH, "--seconds", "3.5", "--pty-link", link, "--results",
                                         results};
        if (c.keep) {
            args.push_back("--pty-keep");
        }
        const pid_t pid = program_run::spawn(args, scratch::path("stderr"));
        ASSERT_GT(pid, 0);
        // The window evaluated at 1.13 s: its line leaves within 2 ms of
        // virtual time, the next one a second later.
        const auto until = Clock::now() + std::chrono::seconds(20);
        auto lines = [&] {
            const std::string text = program_run::read_file(results);
            return std::count(text.begin(), text.end(), '\n');
        };
        while (lines() < 2 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name;
        const int fd = open(link.c_str(), O_RDONLY | O_NOCTTY);
        ASSERT_GE(fd, 0) << c.name;
        std::string got;
        char buf[256];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));  // until the run ends (EIO)
        }
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << c.name << ": link left";
    }
}

}  // namespace
