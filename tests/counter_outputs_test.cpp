// counter-sim's outputs as users hand them: one file under two names,
// FIFOs with and without a reader, a file that cannot grow. Nothing the
// user has is overwritten, nothing blocks a signal, and every failure says
// what failed and why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "idle_image.h"
#include "program_run.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using program_run::Outcome;

// A command that hangs is killed rather than hanging the suite (status -1).
constexpr const char* kDeadline = "timeout -s KILL 60 ";

// What a folder holds: each name with its contents, or its symlink's target.
std::map<std::string, std::string> contents(const std::string& dir)
{
    std::map<std::string, std::string> held;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        held[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string()
                     : e.is_regular_file() ? program_run::read_file(e.path())
                                           : std::string("(not a file)");
    }
    return held;
}

// A folder of the user's: an image, a symlink and a hard link to it, an
// earlier run's results, and a symlink to a file not yet made.
std::string users_folder(const std::string& name)
{
    const std::string dir = scratch::path(name);
    fs::remove_all(dir);
    fs::create_directory(dir);
    std::ofstream(dir + "/fw.elf", std::ios::binary) << idle_image::bytes();
    fs::create_symlink("fw.elf", dir + "/lnk");
    fs::create_hard_link(dir + "/fw.elf", dir + "/hard");
    std::ofstream(dir + "/kept") << "an earlier run\n";
    fs::create_symlink("made", dir + "/dangling");
    return dir;
}

// The names whose contents differ between two looks at a folder.
std::string changed(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string names;
    for (const auto& [name, held] : before) {
        names += after.count(name) == 0 ? " " + name + " (gone)" : after.at(name) != held ? " " + name : "";
    }
    for (const auto& [name, held] : after) {
        names += before.count(name) == 0 ? " " + name + " (made)" : "";
    }
    return names;
}

Outcome run_in(const std::string& dir, const std::string& args)
{
    return program_run::run("cd '" + dir + "' && " + kDeadline + COUNTER_SIM_PATH + " " + args,
                            scratch::path("stderr"));
}

struct Refused {
    const char* args;
    const char* message;  // the whole of stderr, without "counter-sim: " and the newline
};

// However the second name is spelt, the run is refused before anything is
// opened: the folder is as it was, no file made, none emptied.
TEST(CounterOutputs, OneFileUnderTwoNamesIsRefusedAndNothingIsWritten)
{
    const Refused cases[] = {
        {"--image fw.elf --results ./fw.elf", "--results './fw.elf' would overwrite the --image 'fw.elf'"},
        {"--image fw.elf --vcd lnk --vcd-signals PB10", "--vcd 'lnk' would overwrite the --image 'fw.elf'"},
        {"--image lnk --samples hard", "--samples 'hard' would overwrite the --image 'lnk'"},
        {"--image fw.elf --pty-link ./fw.elf", "--pty-link './fw.elf' would overwrite the --image 'fw.elf'"},
        {"--results kept --display-log ./kept", "--display-log './kept' and --results 'kept' name the same file"},
        {"--results a --serial ./a", "--serial './a' and --results 'a' name the same file"},
        {"--serial dangling --results made", "--serial 'dangling' and --results 'made' name the same file"},
        {"--results r --pty-link ./r", "--results 'r' and --pty-link './r' name the same file"},
        {"--vcd lnk --pty-link ./lnk --vcd-signals PB10", "--vcd 'lnk' and --pty-link './lnk' name the same file"},
        {"--results kept >>kept", "--results 'kept' is the file the standard output goes to"},
    };
    for (const Refused& c : cases) {
        const std::string dir = users_folder("two_names");
        const auto before = contents(dir);
        const Outcome o = run_in(dir, std::string("--fast --seconds 1.2 ") + c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_EQ(o.err, std::string("counter-sim: ") + c.message + "\n") << c.args;
        EXPECT_EQ(changed(before, contents(dir)), "") << c.args;
    }
}

// Different files run, and so do outputs that share a stream: /dev/null,
// or the standard output (a pipe here) beside the view.
TEST(CounterOutputs, DifferentFilesAndSharedStreamsRun)
{
    const std::string dir = users_folder("different");
    const Outcome o = run_in(dir, "--fast --seconds 1.2 --image lnk --results r --serial ./s "
                                  "--display-log /dev/null --vcd /dev/stdout --vcd-signals PB10 --pty-link pty");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::exists(dir + "/r"));
    EXPECT_TRUE(fs::exists(dir + "/s"));
    EXPECT_EQ(program_run::read_file(dir + "/fw.elf"), idle_image::bytes());
}

// Waits for `pid` to end, up to a minute (then kills it): its status, or
// -1 when it did not end by itself.
int status_of(pid_t pid)
{
    for (int i = 0; i < 600; ++i) {
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) == pid) {
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string last_line(std::string text)
{
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text.substr(text.rfind('\n') + 1);  // npos + 1: the whole
}

// A FIFO never blocks: as the image it is refused at once, as an output
// without a reader too; a reader that takes nothing does not keep a signal
// from ending the run, and one that goes away is a write failure.
TEST(CounterOutputs, AFifoNeverBlocksTheRun)
{
    const std::string fifo = scratch::path("fifo");
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Outcome image = run_in(scratch::dir(), "--fast --seconds 1 --image " + fifo);
    EXPECT_EQ(image.status, 3);
    EXPECT_EQ(image.err, "counter-sim: " + fifo + ": is not a regular file\n");
    const Outcome unread = run_in(scratch::dir(), "--fast --seconds 1 --results " + fifo);
    EXPECT_EQ(unread.status, 2);
    EXPECT_EQ(unread.err, "counter-sim: --results '" + fifo +
                              "': cannot open: no process has the FIFO open for reading (start its reader first)\n");

    struct Reader {
        const char* name;
        bool goes_away;  // else it stays and the run is sent SIGINT
        const char* reason;
    };
    const Reader readers[] = {{"takes nothing", false, "its reader took nothing more before the run was stopped"},
                              {"goes away", true, "Broken pipe"}};
    for (const Reader& r : readers) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the program holds no end of its own
        ASSERT_GE(reader, 0);
        const std::string results = scratch::path("fifo_results"), err = scratch::path("fifo_stderr");
        const pid_t pid = program_run::spawn({COUNTER_SIM_PATH, "--fast", "--freq", "1e5", "--vcd", fifo, "--results",
                                              results},
                                             err);
        ASSERT_GT(pid, 0);
        // Once the pipe stops filling, the program waits on its reader.
        int queued = 0, before = -1;
        for (int i = 0; i < 300 && (queued == 0 || queued != before); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            before = queued;
            ioctl(reader, FIONREAD, &queued);
        }
        EXPECT_GT(queued, 0) << r.name << ": no trace came through the pipe";
        if (r.goes_away) {
            close(reader);
        } else {
            kill(pid, SIGINT);
        }
        EXPECT_EQ(status_of(pid), 4) << r.name;
        EXPECT_EQ(last_line(program_run::read_file(err)), "counter-sim: --vcd '" + fifo + "': write failed: " + r.reason)
            << r.name;
        const std::string lines = program_run::read_file(results);
        EXPECT_TRUE(lines.empty() || lines.back() == '\n') << r.name << ": the results were cut mid-line";
        if (!r.goes_away) {
            close(reader);
        }
    }
    fs::remove(fifo);
}

// A file that cannot grow beyond a limit: the trace is written between the
// flushes, by the stream's own buffer, and still says the system's reason.
TEST(CounterOutputs, ATraceThatCannotGrowSaysWhy)
{
    const std::string vcd = scratch::path("limited.vcd");
    const Outcome o = program_run::run("trap '' XFSZ; ulimit -f 64; " + std::string(kDeadline) + COUNTER_SIM_PATH +
                                           " --fast --seconds 1.2 --freq 1e5 --vcd " + vcd,
                                       scratch::path("stderr"));
    EXPECT_EQ(o.status, 4);
    EXPECT_EQ(o.err, "counter-sim: --vcd '" + vcd + "': write failed: File too large\n");
}

}  // namespace
