/*
 * Serves one GDB client at a time over loopback TCP and decides when the simulated core runs. The
 * caller repeats advance, which attaches a changed core, then either waits in serve while the
 * target is halted or polls the client and runs a slice. Received bytes pass through reader_ into
 * events_; take_events gives the packets to handle, whose Resume result tells advance to run,
 * step, reset or end. halted_state_ and last_stop_ carry the stop from one call to the next, and
 * attach must have set core_ before a packet is handled.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "gdb_target.h"
#include "options.h"
#include "output_file.h"

namespace counter {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = gdb::PacketReader::Event::Kind;
constexpr int kPollMs = 100;  // how often a wait looks at SIGINT
constexpr std::size_t kMaxPoints = 64;  // breakpoints, and watchpoints, each

std::string sys_error(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Searching backwards from position 0 can only match at the start, so the rest of the string is
// not scanned.
bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "ADDR,LENGTH" (and what follows, for M and X).
bool address_and_length(const std::string& args, uint32_t& address, uint32_t& length, std::string* rest = nullptr)
{
    const std::size_t comma = args.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    // With rest, a colon must end the length: "20000000,4:01020304" gives address 0x20000000,
    // length 4 and rest "01020304". Without it, the length runs to the end of the string.
    const std::size_t end = rest != nullptr ? args.find(':', comma) : args.size();
    if (end == std::string::npos || !gdb::parse_hex(args.substr(0, comma), address) ||
        !gdb::parse_hex(args.substr(comma + 1, end - comma - 1), length)) {
        return false;
    }
    if (rest != nullptr) {
        *rest = args.substr(end + 1);
    }
    return true;
}

// A part of a document read with qXfer: "OFFSET,LENGTH".
std::string xfer(const std::string& document, const std::string& args)
{
    uint32_t offset = 0, length = 0;
    if (!address_and_length(args, offset, length)) {
        return "E01";
    }
    if (offset >= document.size()) {
        return "l";
    }
    // Escaping can double a byte, so at most 2048 raw bytes go into one reply whatever length the
    // client asked for.
    length = std::min<uint32_t>(length, gdb::kMaxPacket / 2);
    const std::string part = document.substr(offset, length);
    // "m" tells the client to ask again from the next offset, "l" that this was the last part. A
    // document of 3000 bytes read with "0,fff" gives 2048 bytes after "m", then "800,fff" gives
    // the other 952 after "l".
    return (offset + part.size() >= document.size() ? "l" : "m") + gdb::escape(part);
}

sim::GpioPort* port_of(sim::Board& b, char letter)
{
    switch (letter) {
    case 'A': return &b.gpio_a;
    case 'B': return &b.gpio_b;
    case 'C': return &b.gpio_c;
    case 'D': return &b.gpio_d;
    case 'E': return &b.gpio_e;
    case 'H': return &b.gpio_h;
    default: return nullptr;
    }
}

}  // namespace

GdbServer::GdbServer(int port)
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error(sys_error("GDB server: socket"));
    }
    const int on = 1;
    // Lets a restarted simulator bind the same port while connections of the previous run are
    // still in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0) {
        // The message is built before close, which may change errno. The socket is closed by hand
        // because a destructor does not run for an object whose constructor throws.
        const std::string why = sys_error(("GDB server: port " + std::to_string(port) + " on 127.0.0.1").c_str());
        close(listener_);
        throw OutputError(why, true);  // named on the command line and unusable, as an output path
    }
    // With port 0 the system picks a free port, so the real number has to be read back from the
    // socket.
    socklen_t size = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
}

GdbServer::~GdbServer()
{
    core_ = nullptr;  // the session may be gone already: its points go with it
    drop_client();
    if (listener_ >= 0) {
        close(listener_);
    }
}

// ------------------------------------------------------------ the link

bool GdbServer::accept_client(int timeout_ms)
{
    // A timeout, a signal and an error all come back as false: there is no client yet, and the
    // callers simply try again later.
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) {
        return false;
    }
    client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client_ < 0) {
        return false;
    }
    const int on = 1;
    // Replies are small and the client waits for them one by one, so they must not be held back to
    // be merged.
    setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A half-read packet, queued events or the last reply of the previous client must not leak
    // into this connection.
    reader_ = gdb::PacketReader{};
    events_.clear();
    last_sent_.clear();
    std::fprintf(stderr, "counter-sim: debugger attached\n");
    return true;
}

// Also called from send_raw when a send fails, so client_ may be -1 after any send. With no client
// left it still abandons the load and clears the points.
void GdbServer::drop_client()
{
    if (client_ >= 0) {
        close(client_);
        client_ = -1;
        std::fprintf(stderr, "counter-sim: debugger detached\n");
    }
    flash_.abandon();  // a load cut short programs nothing
    // The client's breakpoints and watchpoints go with it (the next one sets
    // its own): the target runs free of them, its idle loops counted again.
    if (!breakpoints_.empty() || !watchpoints_.empty()) {
        breakpoints_.clear();
        watchpoints_.clear();
        if (core_ != nullptr) {
            apply_points();
        }
    }
}

// False means that the connection is of no more use. A timeout or a signal gives true with nothing
// new read, and events_ may still hold packets left from an earlier halt, so callers go on to
// take_events either way.
bool GdbServer::receive(int timeout_ms)
{
    pollfd p{client_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0) {
        return errno == EINTR;
    }
    if (ready == 0) {
        return true;
    }
    // A packet may be split over several reads or share one with others; reader_ keeps the
    // unfinished part between calls.
    char buffer[8192];
    const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        return false;  // closed, or reset
    }
    reader_.feed(buffer, static_cast<std::size_t>(n), events_);
    return true;
}

void GdbServer::send_raw(const std::string& bytes)
{
    for (std::size_t done = 0; client_ >= 0 && done < bytes.size();) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            drop_client();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void GdbServer::send_packet(const std::string& data)
{
    // Kept framed so that a refusal ("-") can be answered with the same bytes. Bare
    // acknowledgements go through send_raw and do not replace it.
    last_sent_ = gdb::frame(data);
    send_raw(last_sent_);
}

// ------------------------------------------------------------ running

void GdbServer::attach(Session& session)
{
    emu::CortexM7* core = session.backend().core();
    if (core == nullptr) {
        throw std::runtime_error("--gdb needs --image");
    }
    if (core != core_) {
        // A new session (the first, or after a reset): the client's points hold on.
        core_ = core;
        if (!flash_.programmed().empty()) {
            // The flash as the debugger programmed it, not as the image file has it.
            core_->debug_write(emu::CortexM7::kFlashBase, flash_.programmed().data(),
                               static_cast<uint32_t>(flash_.programmed().size()));
            // A Cortex-M takes its initial stack pointer and PC from the vector table at reset, so
            // the reset has to follow the write to flash.
            core_->debug_reset();
        }
        core_->enable_debugging();
        apply_points();
        // A new core waits for the debugger before its first instruction, unless `monitor reset
        // run` asked otherwise; that request holds for one attach only.
        halted_state_ = !run_after_reset_;
        run_after_reset_ = false;
        // Signal 5, SIGTRAP: the answer to "?" until something else stops the target.
        last_stop_ = "S05";
    }
}

// Hands over both complete lists, so a point is removed by leaving it out. core_ must not be null
// here.
void GdbServer::apply_points()
{
    core_->set_breakpoints(breakpoints_);
    core_->set_watchpoints(watchpoints_);
}

GdbServer::Outcome GdbServer::advance(Session& session, sim::Time slice, const std::atomic<bool>& interrupted)
{
    attach(session);
    Resume r = Resume::none;
    if (halted_state_) {
        // Real time spent waiting on the debugger is added up in halted_, so it can be told apart
        // from time spent running.
        const auto from = Clock::now();
        r = serve(session, interrupted);
        halted_ += Clock::now() - from;
        // While halted, serve comes back with none only when the interrupt flag is set.
        if (r == Resume::none) {
            return Outcome::running;  // interrupted: the caller ends
        }
    } else {
        r = poll_running(session);
        // None has two meanings here: with halted_state_ now set, the target was just stopped and
        // no slice may run; otherwise nothing happened and the slice below goes ahead.
        if (r == Resume::none && halted_state_) {
            return Outcome::running;  // stopped: served from the next call on
        }
    }
    if (r == Resume::reset) {
        // A new core may be allocated at the old one's address; without the null, attach would
        // take it for the same core and skip its setup.
        core_ = nullptr;  // the next session's core is attached anew
        return Outcome::reset;
    }
    if (r == Resume::kill) {
        return Outcome::killed;
    }
    // halted_state_ is still set from take_events, so after one instruction and its stop reply the
    // next call serves the client again.
    if (r == Resume::step) {
        try {
            core_->step();
            session.advance(0);  // its serial output collected
            stopped(stop_reply());
        } catch (const ImageFault& e) {
            fault_stop(e.what());
        }
        return Outcome::running;
    }
    bool more = true;
    try {
        more = session.advance(slice);
    } catch (const ImageFault& e) {
        fault_stop(e.what());
        return Outcome::running;
    }
    // Checked before the end of the run, so a breakpoint or watchpoint hit in the last slice is
    // reported as a stop and not as an exit.
    if (core_->debug_stop().kind != emu::CortexM7::DebugStop::Kind::none) {
        stopped(stop_reply());
        return Outcome::running;
    }
    if (!more) {
        if (client_ >= 0) {
            send_packet("W00");  // the run is over, as a program that exited
        }
        return Outcome::ended;
    }
    return Outcome::running;
}

GdbServer::Resume GdbServer::poll_running(Session& session)
{
    // Between slices: a new client or a client's Ctrl-C stops it; what else
    // a client sends (after `monitor reset run` it still thinks the target
    // halted) is answered as it runs.
    if (client_ < 0) {
        // Only the state is set and nothing is sent: a client that has just connected asks for the
        // reason itself with "?" and gets T02, signal 2 (SIGINT).
        if (accept_client(0)) {
            halted_state_ = true;
            last_stop_ = "T02";
        }
        return Resume::none;
    }
    if (!receive(0)) {
        drop_client();  // gone without detaching: halted for the next one
        halted_state_ = true;
        last_stop_ = "T02";
        return Resume::none;
    }
    return take_events(session);
}

std::string GdbServer::stop_reply() const
{
    using K = emu::CortexM7::DebugStop::Kind;
    const auto& s = core_->debug_stop();
    if (s.kind != K::watch) {
        return "T05";
    }
    // The direction of the access picks the name, but GDB knows an access watchpoint only as
    // "awatch", so one that covers the address wins. With a read and write watchpoint of 4 bytes
    // at 0x20000010, a write to 0x20000012 gives "T05awatch:20000012;".
    const char* kind = s.write ? "watch" : "rwatch";
    for (const auto& w : watchpoints_) {
        if (s.address >= w.address && s.address < w.address + w.size && w.read && w.write) {
            kind = "awatch";
        }
    }
    char text[48];
    std::snprintf(text, sizeof text, "T05%s:%x;", kind, s.address);
    return text;
}

// Reads core_->fault() without a check, so it may be called only once the core has recorded a
// fault.
void GdbServer::fault_stop(const std::string& what)
{
    // Told on stderr and on GDB's console, and halted with the fault's signal.
    std::fprintf(stderr, "counter-sim: %s (halted)\n", what.c_str());
    // Console output is accepted only while the client believes the target is running, so it has
    // to go out before the stop reply.
    if (client_ >= 0) {
        send_packet("O" + gdb::to_hex(what + "\n"));
    }
    char sig[8];
    // Two hex digits, as the protocol wants: signal 11 becomes "T0b".
    std::snprintf(sig, sizeof sig, "T%02x", gdb::fault_signal(*core_->fault()));
    stopped(sig);
}

void GdbServer::stopped(const std::string& reply)
{
    halted_state_ = true;
    // Kept even when no client is connected, so one that attaches later can still ask why the
    // target stopped.
    last_stop_ = reply;
    if (client_ >= 0) {
        send_packet(reply);
    }
}

// Answers packets until one of them resumes, resets or ends the run. Both waits are limited to
// kPollMs, so the interrupt flag is seen within about a tenth of a second even when the client is
// silent.
GdbServer::Resume GdbServer::serve(Session& session, const std::atomic<bool>& interrupted)
{
    while (!interrupted) {
        if (client_ < 0 && !accept_client(kPollMs)) {
            continue;
        }
        if (!receive(kPollMs)) {
            drop_client();  // halted as it is, for the next client
            continue;
        }
        const Resume r = take_events(session);
        if (r != Resume::none) {
            return r;
        }
    }
    return Resume::none;
}

GdbServer::Resume GdbServer::take_events(Session& session)
{
    std::vector<gdb::PacketReader::Event> events;
    // The batch is moved out first, so that events_ is free to take back whatever must wait for
    // the next halt.
    events.swap(events_);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        switch (e.kind) {
        // "-" asks the client to send the damaged packet again; a refusal from the client is
        // answered by repeating the last packet unchanged.
        case Kind::bad_checksum: send_raw("-"); break;
        case Kind::refused: send_raw(last_sent_); break;
        case Kind::interrupt:
            if (!halted_state_) {
                stopped("T02");
            }
            break;  // halted already
        case Kind::oversized:
            // Acknowledged although it is too long: a "-" would only make the client send the same
            // packet again.
            send_raw("+");
            send_packet("E03");
            break;
        case Kind::packet: {
            send_raw("+");
            const Resume r = handle(session, e.data);
            // The remaining events go back to the front of the queue, in order. After a detach
            // they are of no use, and accept_client clears them for the next client.
            if (r != Resume::none) {
                // What came after a resuming packet waits for the next halt.
                events_.insert(events_.begin(), events.begin() + static_cast<std::ptrdiff_t>(i) + 1, events.end());
                // A step leaves the target marked as halted, a run does not. The old stop is
                // cleared because advance would otherwise report it again after the next slice.
                if (r == Resume::run || r == Resume::step) {
                    halted_state_ = r == Resume::step;
                    core_->clear_debug_stop();
                }
                return r;
            }
            break;
        }
        }
    }
    return Resume::none;
}

// An empty reply means "not supported" in the protocol, so commands that match nothing fall
// through to it. Resuming commands return without a reply: the later stop packet is their answer.
GdbServer::Resume GdbServer::handle(Session& session, const std::string& p)
{
    Resume resume = Resume::none;
    std::string reply;
    const char command = p.empty() ? '\0' : p[0];
    const std::string args = p.empty() ? std::string() : p.substr(1);
    uint32_t a = 0;
    switch (command) {
    case '?': reply = last_stop_; break;
    case 'g': reply = gdb::read_registers(*core_); break;
    case 'G': reply = gdb::write_registers(*core_, args) ? "OK" : "E01"; break;
    case 'p':
        // read_register fills reply itself, and runs only once the register number has been
        // parsed.
        reply = gdb::parse_hex(args, a) && gdb::read_register(*core_, a, reply) ? reply : "E01";
        break;
    case 'P': {
        const std::size_t eq = args.find('=');
        reply = eq != std::string::npos && gdb::parse_hex(args.substr(0, eq), a) &&
                        gdb::write_register(*core_, a, args.substr(eq + 1))
                    ? "OK"
                    : "E01";
        break;
    }
    case 'm': reply = memory_read(args); break;
    case 'M': reply = memory_write(args, false); break;
    case 'X': reply = memory_write(args, true); break;
    case 'Z':
    case 'z': reply = breakpoint(args, command == 'Z'); break;
    case 'c':
    case 's':
    case 'C':
    case 'S': {
        // c [ADDR], s [ADDR], C SIG[;ADDR], S SIG[;ADDR]: the signal is not delivered.
        std::string at = args;
        if (command == 'C' || command == 'S') {
            // "C05;8000100" continues from 0x08000100, while "C05" leaves the PC alone.
            const std::size_t semi = args.find(';');
            at = semi == std::string::npos ? std::string() : args.substr(semi + 1);
        }
        if (!at.empty()) {
            if (!gdb::parse_hex(at, a)) {
                reply = "E01";
                break;
            }
            core_->set_debug_register(UC_ARM_REG_PC, a);
        }
        return command == 'c' || command == 'C' ? Resume::run : Resume::step;
    }
    case 'v':
        if (p == "vCont?") {
            reply = "vCont;c;C;s;S;t";
        } else if (starts(p, "vCont;")) {
            // When resume is set the returned text is empty and must not be sent, since an empty
            // packet would tell GDB that vCont is not supported.
            reply = vcont(p.substr(6), resume);
            if (resume != Resume::none) {
                return resume;
            }
        } else if (starts(p, "vFlashErase:")) {
            reply = flash_.erase(*core_, p.substr(12));
        } else if (starts(p, "vFlashWrite:")) {
            reply = flash_.write(p.substr(12));
        } else if (p == "vFlashDone") {
            reply = flash_.done(*core_);
        }
        break;  // vMustReplyEmpty, vKill, vRun ... empty: not supported
    case 'H':
    case 'T': reply = "OK"; break;  // one thread
    case 'q':
        // Longer prefixes are tested first: the bare "qXfer:" further down would otherwise catch
        // the two documents that are served.
        if (starts(p, "qSupported")) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;vContSupported+;hwbreak+",
                          gdb::kMaxPacket);
            reply = text;
        } else if (starts(p, "qXfer:features:read:target.xml:")) {
            reply = xfer(gdb::target_description(), p.substr(31));
        } else if (starts(p, "qXfer:memory-map:read::")) {
            reply = xfer(gdb::memory_map(), p.substr(23));
        } else if (starts(p, "qXfer:")) {
            reply = "E00";  // an annex that is not there
        } else if (p == "qAttached") {
            // "1" says that the target existed before the client came, so GDB detaches on quitting
            // instead of killing it.
            reply = "1";
        } else if (p == "qC") {
            reply = "QC1";
        } else if (p == "qfThreadInfo") {
            // The list of threads is the single thread 1; "l" then ends it.
            reply = "m1";
        } else if (p == "qsThreadInfo") {
            reply = "l";
        } else if (starts(p, "qSymbol")) {
            reply = "OK";
        } else if (starts(p, "qRcmd,")) {
            // monitor sends its console text itself, and the final reply follows here before a
            // reset is passed on, so the client has its whole answer while the old session still
            // stands.
            reply = monitor(session, p.substr(6), resume);
            send_packet(reply);
            return resume;
        }
        break;
    case 'D':
        // Sent before drop_client closes the connection, which also takes the client's points off
        // the core so that it runs on without stopping at them.
        send_packet("OK");
        drop_client();
        halted_state_ = false;  // detached: it runs on
        core_->clear_debug_stop();
        return Resume::run;
    case 'k': return Resume::kill;
    default: break;  // unknown: the empty reply
    }
    send_packet(reply);
    return Resume::none;
}

std::string GdbServer::vcont(const std::string& actions, Resume& resume)
{
    // One thread: the first action decides (c, Csig, s, Ssig; t stops, and the target is halted).
    const std::string first = actions.substr(0, actions.find(';'));
    // The part after the colon is a thread id and is ignored: "s:1;c" has the first action "s:1"
    // and therefore steps.
    const std::string action = first.substr(0, first.find(':'));
    if (action == "c" || (action.size() == 3 && action[0] == 'C')) {
        resume = Resume::run;
    } else if (action == "s" || (action.size() == 3 && action[0] == 'S')) {
        resume = Resume::step;
    } else if (action == "t") {
        return last_stop_;
    } else {
        return "E01";
    }
    return {};
}

std::string GdbServer::memory_read(const std::string& args)
{
    uint32_t address = 0, length = 0;
    if (!address_and_length(args, address, length)) {
        return "E01";
    }
    // A byte takes two hex digits, so 2048 bytes fill a packet of 4096.
    length = std::min<uint32_t>(length, gdb::kMaxPacket / 2);  // a shorter reply is allowed
    // The sum is 64 bits wide so that it cannot wrap: 0xfffffff0 with length 0x10 ends exactly at
    // the top and passes, length 0x11 does not.
    if (uint64_t(address) + length > 0x100000000ull) {
        return "E02";
    }
    std::vector<uint8_t> bytes(length);
    if (!core_->debug_read(address, bytes.data(), length)) {
        return "E02";
    }
    return gdb::to_hex(bytes.data(), bytes.size());
}

std::string GdbServer::memory_write(const std::string& args, bool binary)
{
    uint32_t address = 0, length = 0;
    std::string data;
    std::vector<uint8_t> bytes;
    if (!address_and_length(args, address, length, &data)) {
        return "E01";
    }
    // The announced length has to match the decoded data, so debug_write never reads past the end
    // of bytes.
    if (!(binary ? gdb::unescape(data, bytes) : gdb::from_hex(data, bytes)) || bytes.size() != length) {
        return "E01";
    }
    if (uint64_t(address) + length > 0x100000000ull || !core_->debug_write(address, bytes.data(), length)) {
        return "E02";
    }
    return "OK";
}

std::string GdbServer::breakpoint(const std::string& args, bool insert)
{
    // TYPE,ADDR,KIND: 0 and 1 break at ADDR; 2, 3, 4 watch KIND bytes there.
    const std::size_t comma = args.find(',');
    uint32_t address = 0, size = 0;
    // The comma must be at index 1, which makes the type one digit and also rejects an empty
    // string before args[0] is read. "2,20000010,4" gives type 2, address 0x20000010 and size 4.
    if (comma != 1 || args[0] < '0' || args[0] > '4' || !address_and_length(args.substr(2), address, size)) {
        return "E01";
    }
    const int type = args[0] - '0';
    // The subtraction is unsigned: an address below the base wraps to a huge value, so one
    // comparison checks both ends of the range.
    const bool peripheral = address - emu::CortexM7::kPeripheralBase < emu::CortexM7::kPeripheralSpan ||
                            address - emu::CortexM7::kSystemBase < emu::CortexM7::kSystemSpan;
    uint8_t probe = 0;
    if (type <= 1) {
        // Code runs from flash and RAM only.
        if (insert && (peripheral || !core_->debug_read(address & ~1u, &probe, 1))) {
            return "E02";
        }
        // Bit 0 marks Thumb code and is no part of the address, so 0x08000101 and 0x08000100 are
        // one breakpoint.
        auto at = std::find(breakpoints_.begin(), breakpoints_.end(), address & ~1u);
        // Inserting a point twice or removing one that is not there changes nothing and still
        // gives OK. Points are not counted, so a single removal takes one off however often it was
        // inserted.
        if (insert && at == breakpoints_.end()) {
            if (breakpoints_.size() == kMaxPoints) {
                return "E04";
            }
            breakpoints_.push_back(address & ~1u);
        } else if (!insert && at != breakpoints_.end()) {
            breakpoints_.erase(at);
        }
    } else {
        // RAM and peripheral registers: what the core reads and writes as data.
        const bool in_flash = address - emu::CortexM7::kFlashBase < emu::CortexM7::kFlashSize;
        // Peripheral addresses skip the trial read, since reading a device register can change its
        // state.
        if (size == 0 || size > 64 || in_flash || (!peripheral && !core_->debug_read(address, &probe, 1))) {
            return "E02";
        }
        // Type 2 watches writes only, 3 reads only and 4 both.
        const emu::CortexM7::Watchpoint w{address, size, type != 2, type != 3};
        auto at = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const auto& x) {
            return x.address == w.address && x.size == w.size && x.read == w.read && x.write == w.write;
        });
        if (insert && at == watchpoints_.end()) {
            if (watchpoints_.size() == kMaxPoints) {
                return "E04";
            }
            watchpoints_.push_back(w);
        } else if (!insert && at != watchpoints_.end()) {
            watchpoints_.erase(at);
        }
    }
    apply_points();
    return "OK";
}

std::string GdbServer::monitor(Session& session, const std::string& hex, Resume& resume)
{
    std::vector<uint8_t> bytes;
    if (!gdb::from_hex(hex, bytes)) {
        return "E01";
    }
    // The command arrives as hex: "74696d65" is "time". Trailing spaces are dropped so that they
    // do not make a known command unknown.
    std::string command(bytes.begin(), bytes.end());
    while (!command.empty() && command.back() == ' ') {
        command.pop_back();
    }
    std::string text;
    char line[160];
    // As a probe's server spells them: `reset init` is `reset halt` here,
    // since the board needs nothing set up before the image runs.
    if (command == "reset" || command == "reset halt" || command == "reset init") {
        // Only noted here: advance forgets the core and returns Outcome::reset once the replies
        // have gone out.
        resume = Resume::reset;
        text = "reset: halted at the reset vector, virtual time 0\n";
    } else if (command == "reset run") {
        resume = Resume::reset;
        // Read and cleared by attach when it meets the next session's core.
        run_after_reset_ = true;
        text = "reset: running from the reset vector, virtual time 0\n";
    } else if (command == "time") {
        std::snprintf(line, sizeof line, "virtual time %.9f s\n", sim::to_seconds(session.board().now()));
        text = line;
    } else if (command == "status") {
        sim::Board& b = session.board();
        std::snprintf(line, sizeof line, "virtual time %.9f s, samples %" PRIu64 ", windows evaluated %zu\n",
                      sim::to_seconds(b.now()), session.samples(), static_cast<std::size_t>(session.evaluation_count()));
        text = line;
        std::snprintf(line, sizeof line, "breakpoints %zu, watchpoints %zu%s\n", breakpoints_.size(),
                      watchpoints_.size(), core_->fault() ? ", stopped by a fault" : "");
        text += line;
        text += "pins";
        for (const std::string& pin : traceable_pins()) {
            // The name is taken apart by position: "PB12" gives port B and pin 12. A letter
            // without a port shows as 0.
            sim::GpioPort* port = port_of(b, pin[1]);
            text += " " + pin + "=" + (port != nullptr && port->level(std::stoi(pin.substr(2)), b.now()) ? "1" : "0");
        }
        text += "\n";
        if (const auto& f = core_->fault()) {
            std::snprintf(line, sizeof line, "fault: %s at PC 0x%08X, handler %s\n", f->what.c_str(), f->pc,
                          f->handler.c_str());
            text += line;
        }
    } else {
        text = "monitor commands: reset, reset halt, reset init (a new run, halted at the reset vector), "
               "reset run (a new run, running), time (virtual time), status (samples, windows, pins)\n";
        // An empty command gets the list of commands without the complaint, just as "help" does.
        if (!command.empty() && command != "help") {
            text = "unknown monitor command '" + command + "'\n" + text;
        }
    }
    // The text goes to GDB's console as an O packet; the OK returned here is the separate reply
    // that ends the command.
    send_packet("O" + gdb::to_hex(text));
    return "OK";
}

}  // namespace counter
