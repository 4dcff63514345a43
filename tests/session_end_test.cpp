// A run ended early (counter-sim on SIGINT or SIGTERM): the slice under way
// ends at the core's next point in thread mode, however long it was to be;
// then the serial line under way is sent to its end, so that the serial file
// ends in a complete line; between lines there is nothing to send, and the
// run does not move.
#include <gtest/gtest.h>

#include <string>

#include "session_run.h"

namespace {

TEST(SessionEnd, TheSerialLineUnderWayIsSentToItsEnd)
{
    // The first result goes out from 1.13 s on, a byte each 87 us: stopped
    // in slices of 50 us, the run finds it half sent.
    counter::Session s(session_run::fast(10e6, 5.0));
    while (s.serial_bytes().size() < 4) {
        ASSERT_TRUE(s.advance(50 * sim::kUs));
    }
    ASSERT_NE(s.serial_bytes().back(), '\n');
    const sim::Time cut = s.board().now();
    s.complete_serial_line();
    EXPECT_EQ(s.serial_bytes(), "1.0000000000E+07\r\n");
    EXPECT_LT(s.board().now() - cut, 2 * sim::kMs);  // 14 bytes more at most

    // Between lines: nothing under way, nothing run.
    const sim::Time done = s.board().now();
    s.complete_serial_line();
    EXPECT_EQ(s.board().now(), done);
}

TEST(SessionEnd, AnEarlyStopCutsTheSliceUnderWay)
{
    counter::Session s(session_run::fast(10e6, 5.0));
    session_run::check_early_stop_cuts_the_slice(s);
}

}  // namespace
