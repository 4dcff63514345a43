// counter-sim --gdb: the image on the emulated core under a debugger, over
// the GDB remote protocol on a loopback TCP port, one client at a time. The
// target starts halted at the reset vector; virtual time stands still while
// it is halted. A dropped connection leaves it halted for the next client;
// a client that detaches lets it run. Breakpoints and watchpoints are the
// client's: they go when it does.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cortex_m7.h"
#include "gdb_flash.h"
#include "gdb_packet.h"
#include "session.h"

namespace counter {

class GdbServer {
public:
    // Listens on 127.0.0.1:port (0: a free port; port() says which).
    // Throws std::runtime_error if it cannot.
    explicit GdbServer(int port);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;
    int port() const { return port_; }

    enum class Outcome {
        running,  // call again
        reset,    // `monitor reset`: run a new session, then call again
        ended,    // the session's end was reached
        killed,   // the client killed the target
    };
    // While halted, serves the client (or waits for one) until it lets the
    // target run, then runs the session by up to `slice`; returns early on
    // SIGINT or SIGTERM (`interrupted`).
    Outcome advance(Session& session, sim::Time slice, const std::atomic<bool>& interrupted);
    // Wall time spent halted so far: real-time pacing leaves it out.
    std::chrono::steady_clock::duration halted() const { return halted_; }

private:
    enum class Resume { none, step, run, reset, kill };
    void attach(Session& session);
    bool accept_client(int timeout_ms);
    void drop_client();
    // Reads what the client sent within timeout_ms; false if it went away.
    bool receive(int timeout_ms);
    void send_packet(const std::string& data);
    void send_raw(const std::string& bytes);
    Resume serve(Session& session, const std::atomic<bool>& interrupted);
    Resume poll_running(Session& session);
    // The client's packets and interrupts in order, up to the first that
    // resumes, resets or ends the run (the rest wait for the next halt).
    Resume take_events(Session& session);
    Resume handle(Session& session, const std::string& packet);
    std::string stop_reply() const;
    void stopped(const std::string& reply);  // reports a stop to the client
    void fault_stop(const std::string& what);
    std::string memory_read(const std::string& args);
    std::string memory_write(const std::string& args, bool binary);
    std::string breakpoint(const std::string& args, bool insert);
    std::string monitor(Session& session, const std::string& hex, Resume& resume);
    std::string vcont(const std::string& args, Resume& resume);
    void apply_points();

    int listener_ = -1, client_ = -1;
    int port_ = 0;
    gdb::PacketReader reader_;
    std::vector<gdb::PacketReader::Event> events_;
    std::string last_sent_;
    bool halted_state_ = true;
    bool run_after_reset_ = false;  // `monitor reset run`
    std::string last_stop_ = "S05";
    emu::CortexM7* core_ = nullptr;  // of the session attached
    std::vector<uint32_t> breakpoints_;
    std::vector<emu::CortexM7::Watchpoint> watchpoints_;
    gdb::FlashProgramming flash_;
    std::chrono::steady_clock::duration halted_{};
};

}  // namespace counter
