// The whole counter run through the same session as counter-sim, for the
// scenario tests: a fast run of a given input, and what its serial lines are.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "session.h"

namespace session_run {

inline counter::Options fast(double freq, double seconds)
{
    counter::Options o;
    o.freq = freq;
    o.seconds = seconds;
    o.fast = true;
    return o;
}

// Runs to the options' end in slices of `slice` virtual time.
inline std::unique_ptr<counter::Session> run(const counter::Options& o, sim::Time slice = 100 * sim::kMs)
{
    auto s = std::make_unique<counter::Session>(o);
    while (s->advance(slice)) {
    }
    s->finish();
    return s;
}

// A result line, not one of the counter's reports.
inline bool is_result(const counter::SerialLine& l) { return l.text != "kein Signal" && l.text != "Quarz fehlt"; }

// Every evaluation (its time to the picosecond, the result's bits, the
// samples) and the serial bytes: what two runs of one input must share.
inline std::string evaluations_and_serial(const counter::Session& s)
{
    std::string out;
    for (const counter::Evaluation& e : s.evaluations()) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu %a %u\n", static_cast<unsigned long long>(e.at), e.result, e.samples);
        out += line;
    }
    return out + s.serial_bytes();
}

}  // namespace session_run
