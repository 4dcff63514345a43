// The whole counter run through the same session as counter-sim, for the
// scenario tests: a fast run of a given input, and what its serial lines are.
#pragma once
#include <memory>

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

}  // namespace session_run
