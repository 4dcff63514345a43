// counter-sim: the counter's firmware running on the simulated board.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "gdb_server.h"
#include "options.h"
#include "pty_port.h"
#include "session.h"
#include "terminal_view.h"

namespace {
std::atomic<bool> interrupted{false};
void on_interrupt(int) { interrupted = true; }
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
    for (const std::string& w : parsed.warnings) {
        std::fprintf(stderr, "counter-sim: %s\n", w.c_str());
    }
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);

    try {
        bool display_changed = false;
        std::vector<counter::SerialLine> fresh_lines;
        // stdout shows the counter unless it carries the raw serial bytes.
        const bool view_on_stdout = o.serial != "-";
        std::unique_ptr<counter::TerminalView> view;
        if (view_on_stdout) {
            view = std::make_unique<counter::TerminalView>(isatty(STDOUT_FILENO) != 0);
        }
        std::unique_ptr<counter::PtyPort> pty;
        if (o.pty) {
            pty = std::make_unique<counter::PtyPort>();
            std::fprintf(stderr, "counter-sim: serial port at %s\n", pty->path().c_str());
        }
        // A new session at the start, and after a debugger's reset.
        std::unique_ptr<counter::Session> running;
        auto start_session = [&] {
            running.reset();  // one board at a time
            running = std::make_unique<counter::Session>(o);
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
        start_session();
        // Listening once the image is loaded: a client is served from its first packet.
        std::unique_ptr<counter::GdbServer> gdb;
        if (o.gdb_port) {
            gdb = std::make_unique<counter::GdbServer>(*o.gdb_port);
            std::fprintf(stderr, "counter-sim: GDB server at 127.0.0.1:%d, halted at the reset vector\n",
                         gdb->port());
        }

        // Real time unless --fast: a slice of virtual time, then wait for the
        // wall clock to catch up.
        const bool paced = !o.fast;
        const sim::Time slice = paced ? 2 * sim::kMs : 50 * sim::kMs;
        auto start = std::chrono::steady_clock::now();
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
        for (bool more = true; more && !interrupted;) {
            if (gdb) {
                const counter::GdbServer::Outcome r = gdb->advance(*running, slice, interrupted);
                if (r == counter::GdbServer::Outcome::reset) {
                    start_session();
                    start = std::chrono::steady_clock::now() - gdb->halted();
                    continue;
                }
                more = r == counter::GdbServer::Outcome::running;
            } else {
                more = running->advance(slice);
            }
            show_display();
            if (paced) {
                // Time halted under the debugger is left out: pacing resumes where it stopped.
                const auto halted = gdb ? gdb->halted() : std::chrono::steady_clock::duration{};
                const auto due = start + halted + std::chrono::nanoseconds(running->board().now() / sim::kNs);
                std::this_thread::sleep_until(due);
            }
        }
        counter::Session& session = *running;
        session.finish();
        // Under the debugger, the wall time the target ran (since the last reset).
        const auto halted = gdb ? gdb->halted() : std::chrono::steady_clock::duration{};
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start - halted).count();
        view.reset();
        if (o.report) {
            const double virt = sim::to_seconds(session.board().now());
            std::fprintf(stderr,
                         "virtual time %.3f s, wall time %.3f s, ratio %.2f\n"
                         "samples %llu, windows evaluated %zu, strobes %llu\n",
                         virt, wall, wall > 0 ? virt / wall : 0.0,
                         static_cast<unsigned long long>(session.samples()), session.evaluations().size(),
                         static_cast<unsigned long long>(session.board().synchroniser.strobes()));
            session.backend().report(stderr);
            if (pty && pty->dropped()) {
                std::fprintf(stderr, "pty: %llu bytes dropped (nobody was reading)\n",
                             static_cast<unsigned long long>(pty->dropped()));
            }
        }
    } catch (const counter::ImageFault& e) {
        std::fprintf(stderr, "counter-sim: %s\n", e.what());
        return 3;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "counter-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
