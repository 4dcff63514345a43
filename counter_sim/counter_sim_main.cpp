// counter-sim: the counter's firmware running on the simulated board.
//
// Exit status: 0 the run ended; 1 an internal error; 2 a bad command line,
// or an output file, pseudo-terminal link or GDB port that cannot be had; 3 the
// image was refused or stopped on a fault; 4 an output was lost while
// running (a write or close failed). A debugger's `kill` ends the run with 0.
// SIGINT and SIGTERM end the run where
// the slice under way has got to, with every file complete; a second one
// ends it at once.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "early_stop.h"
#include "elf_image.h"
#include "gdb_server.h"
#include "option_checks.h"
#include "options.h"
#include "output_file.h"
#include "pty_port.h"
#include "session.h"
#include "terminal_view.h"

namespace {

std::atomic<bool> interrupted{false};
void on_interrupt(int signal)
{
    interrupted = true;
    sim::request_early_stop();  // the slice under way ends at once
    counter::stop_waiting_for_readers();  // nor does a file whose reader takes nothing
    std::signal(signal, SIG_DFL);  // the second one is not caught
}

using Clock = std::chrono::steady_clock;

// Virtual time is run in slices; between them the wall clock is checked (for
// pacing and for a signal). Slices start short and grow while they are quick;
// one that takes long is halved, so that a run the host cannot keep up with
// still ends within a second of a signal.
class Slicer {
public:
    explicit Slicer(sim::Time base) : base_(base), slice_(std::min(base, 100 * sim::kUs)) {}
    sim::Time slice() const { return slice_; }
    void took(Clock::duration wall)
    {
        if (wall > std::chrono::milliseconds(100) && slice_ > sim::kUs) {
            slice_ /= 2;
        } else if (wall < std::chrono::milliseconds(20) && slice_ < base_) {
            slice_ = std::min(base_, slice_ * 2);
        }
    }

private:
    sim::Time base_, slice_;
};

int run(const counter::Options& o, const std::vector<std::string>& warnings)
{
    bool display_changed = false;
    std::vector<counter::SerialLine> fresh_lines;
    // stdout shows the counter unless it carries the raw serial bytes.
    const bool view_on_stdout = o.serial != "-";
    std::unique_ptr<counter::TerminalView> view;
    std::unique_ptr<counter::PtyPort> pty;
    // A new session at the start, and after a debugger's reset.
    std::unique_ptr<counter::Session> running;
    auto attach = [&] {
        if (view) {
            // A line is written character by character; the view shows the
            // display as it stands at the end of each slice of virtual time.
            running->on_display = [&](const counter::DisplayState&) { display_changed = true; };
            running->on_line = [&](const counter::SerialLine& l) { fresh_lines.push_back(l); };
            const counter::DisplayState& d = running->display().back();
            view->display(0.0, d.line1, d.line2);
        }
        if (pty) {
            running->on_serial_bytes = [&](const std::string& bytes) { pty->write(bytes); };
        }
    };
    auto start_session = [&] {
        running.reset();  // one board at a time
        running = std::make_unique<counter::Session>(o, counter::History::Latest);
        attach();
    };
    // The pty's link and the debugger's port before the outputs: a run
    // refused for either has not emptied an earlier run's file (and a
    // refused image or output takes the link away with the pty). A client
    // that connects while the image loads waits to be served.
    std::unique_ptr<counter::GdbServer> gdb;
    if (o.pty) {
        pty = std::make_unique<counter::PtyPort>(o.pty_link, o.pty_keep);
    }
    if (o.gdb_port) {
        gdb = std::make_unique<counter::GdbServer>(*o.gdb_port);
    }
    // The first one before the view: a refused image or output leaves none.
    start_session();
    if (view_on_stdout) {
        view = std::make_unique<counter::TerminalView>(isatty(STDOUT_FILENO) != 0);
    }
    // Told once the run is sure to start: a refused one says only why.
    for (const std::string& w : warnings) {
        std::fprintf(stderr, "counter-sim: %s\n", w.c_str());
    }
    if (pty) {
        std::fprintf(stderr, "counter-sim: serial port at %s\n",
                     (o.pty_link.empty() ? pty->path() : o.pty_link + " -> " + pty->path()).c_str());
    }
    attach();
    if (gdb) {
        std::fprintf(stderr, "counter-sim: GDB server at 127.0.0.1:%d, halted at the reset vector\n", gdb->port());
    }

    // Real time unless --fast: a slice of virtual time, then wait for the
    // wall clock to catch up.
    const bool paced = !o.fast;
    // As fast as it goes, slices grow to 50 ms while they stay quick: every
    // slice is two hand-overs between this thread and the firmware's, a
    // few percent of the run at 5 ms.
    Slicer slicer(paced ? 2 * sim::kMs : 50 * sim::kMs);
    auto start = Clock::now();
    bool lag_told = false;
    // The ratio is told over the latest second: the start-up runs faster.
    auto mark_wall = start;
    sim::Time mark_virtual = 0;
    auto show_display = [&] {
        if (view && display_changed) {
            const counter::DisplayState& d = running->display().back();
            view->display(sim::to_seconds(d.at), d.line1, d.line2);
            display_changed = false;
        }
        for (const counter::SerialLine& l : fresh_lines) {
            view->serial_line(sim::to_seconds(l.at), l.text);
        }
        fresh_lines.clear();
    };
    // Time halted under the debugger is left out of the pacing and the report.
    auto halted = [&] { return gdb ? gdb->halted() : Clock::duration{}; };
    bool more = true;
    bool killed = false;  // by the debugger's `kill`
    try {
        while (more && !interrupted) {
            const auto before = Clock::now() - halted();
            if (gdb) {
                const counter::GdbServer::Outcome r = gdb->advance(*running, slicer.slice(), interrupted);
                if (r == counter::GdbServer::Outcome::reset) {
                    start_session();
                    start = Clock::now() - gdb->halted();
                    mark_wall = start;
                    mark_virtual = 0;
                    continue;
                }
                more = r == counter::GdbServer::Outcome::running;
                killed = r == counter::GdbServer::Outcome::killed;
            } else {
                more = running->advance(slicer.slice());
            }
            const auto after = Clock::now();
            slicer.took(after - halted() - before);  // a halt is no slow slice
            show_display();
            if (pty) {
                pty->serve();  // a reader that opened between two lines gets what was kept
            }
            if (paced) {
                const auto due = start + halted() + std::chrono::nanoseconds(running->board().now() / sim::kNs);
                // Behind by more than half a second, measured over a second after the first: said once.
                if (!lag_told && mark_wall != start && after - due > std::chrono::milliseconds(500)) {
                    lag_told = true;
                    const double recent_wall = std::chrono::duration<double>(after - mark_wall).count();
                    std::fprintf(stderr, "counter-sim: real time not kept: the simulation runs at %.2f of real time\n",
                                 sim::to_seconds(running->board().now() - mark_virtual) / recent_wall);
                }
                if (after - mark_wall > std::chrono::seconds(1)) {
                    mark_wall = after;
                    mark_virtual = running->board().now();
                }
                std::this_thread::sleep_until(due);
            }
        }
        if (interrupted && !gdb) {
            // The slice was cut where the signal found it; the serial line
            // under way is sent to its end. (Under the debugger the target
            // stays where its user has it.)
            sim::clear_early_stop();
            running->complete_serial_line();
        }
    } catch (...) {
        try {
            running->finish();  // the other files are still closed complete
        } catch (const counter::OutputError&) {
        }
        throw;
    }
    counter::Session& session = *running;
    session.finish();
    // Under the debugger, the wall time the target ran (since the last reset).
    const double wall = std::chrono::duration<double>(Clock::now() - start - halted()).count();
    view.reset();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "counter-sim: standard output: write failed: %s\n", std::strerror(errno));
        return 4;
    }
    if (killed) {
        std::fprintf(stderr, "counter-sim: killed by the debugger at %.9f s of virtual time\n",
                     sim::to_seconds(session.board().now()));
    } else if (!more && !o.seconds) {
        std::fprintf(stderr, "counter-sim: stopped at %.0f s of virtual time, the simulation's horizon\n",
                     counter::max_virtual_seconds());
    }
    if (o.report) {
        const double virt = sim::to_seconds(session.board().now());
        std::fprintf(stderr,
                     "virtual time %.3f s, wall time %.3f s, ratio %.2f\n"
                     "samples %llu, windows evaluated %llu, strobes %llu\n",
                     virt, wall, wall > 0 ? virt / wall : 0.0, static_cast<unsigned long long>(session.samples()),
                     static_cast<unsigned long long>(session.evaluation_count()),
                     static_cast<unsigned long long>(session.board().synchroniser.strobes()));
        session.backend().report(stderr);
        if (pty && pty->dropped()) {
            std::fprintf(stderr, "pty: %llu bytes dropped (nobody was reading)\n",
                         static_cast<unsigned long long>(pty->dropped()));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const counter::ParseResult parsed = counter::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::fprintf(stderr, "counter-sim: %s\n", parsed.error.c_str());
        return 2;
    }
    const counter::Options& o = *parsed.options;
    if (o.help) {
        std::fputs(counter::usage(), stdout);
        return 0;
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    try {
        return run(o, parsed.warnings);
    } catch (const counter::OutputError& e) {
        std::fprintf(stderr, "counter-sim: %s\n", e.what());
        return e.at_open ? 2 : 4;
    } catch (const counter::ImageFault& e) {
        std::fprintf(stderr, "counter-sim: %s\n", e.what());
        return 3;
    } catch (const emu::ImageError& e) {
        std::fprintf(stderr, "counter-sim: %s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "counter-sim: %s\n", e.what());
        return 1;
    }
}
