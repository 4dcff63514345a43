// Resident memory of a long run of counter-sim's session, as counter-sim
// keeps it (the latest display state only; everything else goes to the
// callbacks and files): at 60 s and at the end of virtual time, without and
// with a receive flood at the line rate (RX_FLOOD=11520 in the environment).
// A flat figure is what a run of days in real time needs; --kept shows what
// a session keeping every output (as the tests read them) costs instead.
//
//   long_run_memory_bench [seconds=7200] [--image FILE] [--kept]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "session.h"

namespace {

long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 7200.0;
    counter::Options o;
    counter::History history = counter::History::Latest;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kept") == 0) {
            history = counter::History::Kept;
        } else if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
            o.image = argv[++i];
        } else {
            seconds = std::atof(argv[i]);
        }
    }
    o.fast = true;
    o.no_crystal = true;  // a quarter of the samples: the long run in less wall time
    o.seconds = seconds;
    o.rx_flood = std::getenv("RX_FLOOD") ? std::atof(std::getenv("RX_FLOOD")) : 0.0;
    counter::Session session(o, history);
    uint64_t lines = 0;
    session.on_line = [&](const counter::SerialLine&) { ++lines; };
    const long at_start = resident_kib();
    long at_60 = -1;
    while (session.advance(sim::kS)) {
        if (at_60 < 0 && session.board().now() >= 60 * sim::kS) {
            at_60 = resident_kib();
        }
    }
    session.finish();
    const long at_end = resident_kib();
    std::printf("%s%s, rx-flood %.0f B/s: resident %ld KiB at start, %ld KiB at 60 s, %ld KiB at %.0f s "
                "(%+.3f KiB per virtual second after 60 s); %llu serial lines, %llu windows\n",
                o.image.empty() ? "host" : "image", history == counter::History::Kept ? ", every output kept" : "",
                o.rx_flood, at_start, at_60, at_end, seconds,
                double(at_end - at_60) / (seconds - 60.0), static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(session.evaluation_count()));
    return 0;
}
