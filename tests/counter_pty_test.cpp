// The serial port on a pseudo-terminal behaves as a serial line: what is
// sent while nobody has it open is lost (unless --pty-keep), so a terminal
// program opened late starts at a whole line; --pty-link gives it a fixed
// path, gone when the run ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "program_run.h"
#include "pty_port.h"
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

// Readers of the port in this process, the port served between their steps
// as counter-sim serves it between two slices of its run.
class Reader {
public:
    explicit Reader(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~Reader() { close(fd_); }
    bool opened() const { return fd_ >= 0; }
    void flush() { tcflush(fd_, TCIFLUSH); }
    void flush_with_settings()
    {
        termios tio{};
        tcgetattr(fd_, &tio);
        tcsetattr(fd_, TCSAFLUSH, &tio);
    }
    // Reads while serving the port until `want` bytes came (or a limit that
    // only a fault reaches), then for `linger` more: what comes twice shows.
    std::string read(counter::PtyPort& port, std::size_t want, Clock::duration linger = 2 * counter::PtyPort::kOpening)
    {
        std::string got;
        const auto limit = Clock::now() + std::chrono::seconds(5);
        auto until = limit;
        while (Clock::now() < until) {
            port.serve();
            pollfd p{fd_, POLLIN, 0};
            char buf[4096];
            const std::size_t room = want > got.size() ? std::min(sizeof buf, want - got.size()) : sizeof buf;
            if (poll(&p, 1, 10) > 0) {
                const ssize_t n = ::read(fd_, buf, room);
                if (n > 0) {
                    got.append(buf, static_cast<std::size_t>(n));
                }
            }
            if (until == limit && got.size() >= want) {
                until = linger.count() ? Clock::now() + linger : Clock::now();
            }
        }
        return got;
    }

private:
    int fd_;
};

void serve_for(counter::PtyPort& port, Clock::duration d)
{
    for (const auto end = Clock::now() + d; Clock::now() < end;) {
        port.serve();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

struct OpeningCase {
    const char* name;
    void (*open_steps)(counter::PtyPort&, Reader&);
};

TEST(PtyKeep, WhatWasKeptReachesAReaderOnceHoweverItOpens)
{
    const OpeningCase cases[] = {
        {"reads at once, as cat", [](counter::PtyPort&, Reader&) {}},
        {"flushes as it opens", [](counter::PtyPort& port, Reader& r) { port.serve(); r.flush(); }},
        {"flushes twice", [](counter::PtyPort& port, Reader& r) {
             r.flush();
             port.serve();
             r.flush_with_settings();
         }},
        {"flushes after the port handed over", [](counter::PtyPort& port, Reader& r) {
             serve_for(port, counter::PtyPort::kOpening * 3 / 2);
             r.flush();
         }},
    };
    for (const OpeningCase& c : cases) {
        counter::PtyPort port("", true);
        port.write("kept\r\n");
        Reader reader(port.path());
        ASSERT_TRUE(reader.opened()) << c.name;
        c.open_steps(port, reader);
        port.serve();
        port.write("live\r\n");
        EXPECT_EQ(reader.read(port, 12), "kept\r\nlive\r\n") << c.name;
        EXPECT_EQ(port.dropped(), 0u) << c.name;
    }
}

struct TurnCase {
    const char* name;
    std::size_t first_reads;  // bytes the first reader reads before it closes
    const char* second_gets;
};

TEST(PtyKeep, WhatAReaderLeftUnreadWaitsForTheNext)
{
    const TurnCase cases[] = {
        {"the first read all", 6, "between\r\n"},
        {"the first read part", 3, "t\r\nbetween\r\n"},
        {"the first flushed and closed without reading", 0, "kept\r\nbetween\r\n"},
    };
    for (const TurnCase& c : cases) {
        counter::PtyPort port("", true);
        port.write("kept\r\n");
        {
            Reader first(port.path());
            first.flush();
            if (c.first_reads) {
                EXPECT_EQ(first.read(port, c.first_reads, {}), std::string("kept\r\n", c.first_reads)) << c.name;
            } else {
                serve_for(port, counter::PtyPort::kOpening);  // handed over, and not read
            }
        }
        port.serve();
        port.write("between\r\n");
        Reader second(port.path());
        second.flush();
        EXPECT_EQ(second.read(port, std::strlen(c.second_gets)), c.second_gets) << c.name;
    }
}

TEST(PtyKeep, AReaderThatOpenedBeforeTheFirstByteGetsEachOnce)
{
    counter::PtyPort port("", true);
    Reader reader(port.path());
    reader.flush();
    serve_for(port, counter::PtyPort::kOpening / 3);
    port.write("first\r\n");
    port.write("second\r\n");
    EXPECT_EQ(reader.read(port, 15), "first\r\nsecond\r\n");
}

// Whether `part` is `whole` with bytes left out (what a full buffer drops).
bool in_order_within(const std::string& part, const std::string& whole)
{
    std::size_t at = 0;
    for (const char ch : whole) {
        at += at < part.size() && part[at] == ch;
    }
    return at == part.size();
}

struct FullCase {
    const char* name;
    bool keep, reader_first;
};

// Nobody reads: every write returns (the run goes on), and what could not
// be held is counted as dropped; a reader then gets the rest, each byte once.
TEST(PtyKeep, AFullBufferDropsAndNeverBlocks)
{
    const FullCase cases[] = {
        {"kept, nobody has it open", true, false},
        {"kept, a reader that does not read", true, true},
        {"not kept, nobody has it open", false, false},
        {"not kept, a reader that does not read", false, true},
    };
    std::string stream;
    for (int i = 0; stream.size() < 1024 * 1024; ++i) {
        stream += std::to_string(i) + "\r\n";
    }
    for (const FullCase& c : cases) {
        counter::PtyPort port("", c.keep);
        std::unique_ptr<Reader> reader;
        if (c.reader_first) {
            reader = std::make_unique<Reader>(port.path());
            reader->flush();
            serve_for(port, counter::PtyPort::kOpening / 3);
        }
        for (std::size_t at = 0; at < stream.size(); at += 1000) {
            port.write(stream.substr(at, 1000));
        }
        EXPECT_GT(port.dropped(), 0u) << c.name;
        if (!reader) {
            reader = std::make_unique<Reader>(port.path());
            reader->flush();
        }
        const std::string got = reader->read(port, stream.size() - port.dropped());
        EXPECT_EQ(got.size() + port.dropped(), stream.size()) << c.name;
        EXPECT_TRUE(in_order_within(got, stream)) << c.name << ": bytes twice or out of order";
        if (c.keep && !c.reader_first) {
            EXPECT_EQ(got.size(), counter::PtyPort::kKeptLimit) << c.name;
            EXPECT_TRUE(got == stream.substr(0, got.size())) << c.name << ": not the stream's start";
        }
    }
}

}  // namespace
