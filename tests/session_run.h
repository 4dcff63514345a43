// The whole counter run through the same session as counter-sim, for the
// scenario tests: a fast run of a given input, and what its serial lines are.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "early_stop.h"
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

// Measuring from 1.2 s on (a strobe each microsecond), a slice of a second
// asked for with an early stop ends within 10 us of virtual time; once the
// request is cleared, the run goes on as asked.
inline void check_early_stop_cuts_the_slice(counter::Session& s)
{
    ASSERT_TRUE(s.advance(1200 * sim::kMs));
    const sim::Time before = s.board().now();
    sim::request_early_stop();
    const bool more = s.advance(1000 * sim::kMs);
    sim::clear_early_stop();
    EXPECT_TRUE(more);
    EXPECT_LT(s.board().now() - before, 10 * sim::kUs);
    ASSERT_TRUE(s.advance(100 * sim::kMs));
    EXPECT_GE(s.board().now(), before + 100 * sim::kMs);
}

}  // namespace session_run
