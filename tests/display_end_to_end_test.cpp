// The display module on the simulated board, from power-up to the two text
// lines the counter shows, with a working, an absent and a hung controller.
#include <gtest/gtest.h>

#include "board.h"
#include "lcd_firmware.h"
#include "stm32h7xx_hal.h"

namespace {

using Violation = sim::Hd44780Model::Violation;

// Times in these tests are differences of board.now(), virtual time, so the bounds do not depend
// on the speed of the host.
class Display : public ::testing::Test {
protected:
    void SetUp() override { SystemTimerClock = 240'000'000; }
    sim::Board board{sim::BoardConfig{true, true}};
};

TEST_F(Display, ShowsTheHeadingAndTheNoSignalTextAfterInit)
{
    const sim::Time start = board.now();
    lcd_init();
    const sim::Time init_time = board.now() - start;
    lcd_zeile1(" Frequenz in Hz ");
    lcd_zeile2("  kein Signal   ");

    EXPECT_EQ(board.lcd.line(0), " Frequenz in Hz ");
    EXPECT_EQ(board.lcd.line(1), "  kein Signal   ");
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(board.lcd.violations().empty()) << board.lcd.violations().size() << " violations, first at "
                                                 << board.lcd.violations().front().when;
    EXPECT_GE(init_time, 120 * sim::kMs);
    EXPECT_EQ(board.gpio_d.contentions(), 0u);
    std::printf("lcd_init: %.3f ms of virtual time\n", sim::to_seconds(init_time) * 1e3);
}

TEST_F(Display, WithoutADisplayInitCompletesAndReturnsZero)
{
    // Set before lcd_init, so that the whole start-up runs without a controller. Neither the
    // return value 0 nor lcd_aktiv at 1 then tells the caller that a display is there.
    board.lcd.set_absent(true);
    const sim::Time start = board.now();
    EXPECT_EQ(lcd_init(), 0x00);
    EXPECT_GE(board.now() - start, 120 * sim::kMs);
    // Leaves 20 ms above the 120 ms lower bound, room for two 10 ms waits at most.
    EXPECT_LT(board.now() - start, 140 * sim::kMs) << "no busy wait may have stalled";
    EXPECT_EQ(lcd_aktiv, 1);
    lcd_zeile1(" Frequenz in Hz ");
    lcd_zeile2("  kein Signal   ");
    EXPECT_EQ(board.gpio_d.contentions(), 0u);
}

TEST_F(Display, AStuckBusyFlagCostsOneBoundedWaitThenTheDisplayCountsAsAbsent)
{
    lcd_init();
    board.lcd.set_busy_stuck(true);
    sim::Time start = board.now();
    lcd_zeile2("  kein Signal   ");
    const sim::Time line = board.now() - start;
    // One bounded busy wait (720 status reads of 7 us at least), and the
    // byte after it; the other 16 are not sent.
    EXPECT_GE(line, 5 * sim::kMs);
    EXPECT_LE(line, 10 * sim::kMs);
    EXPECT_EQ(board.lcd.count(Violation::WriteWhileBusy), 1u);
    EXPECT_EQ(lcd_antwortet, 0);

    // Later writes return at once, without a bus cycle.
    start = board.now();
    const auto cycles = board.lcd.transfers().size();
    lcd_zeile2("1.0000000000E+07");
    lcd_string("x");
    EXPECT_LT(board.now() - start, 2 * sim::kUs);
    EXPECT_EQ(board.lcd.transfers().size(), cycles);

    // The heading's write (at each restart) tries again: on a display still
    // stuck it costs one more wait, on one that recovered both lines show.
    start = board.now();
    lcd_zeile1(" Frequenz in Hz ");
    lcd_zeile2("  kein Signal   ");
    EXPECT_LE(board.now() - start, 10 * sim::kMs);
    EXPECT_EQ(board.lcd.count(Violation::WriteWhileBusy), 2u);
    board.lcd.set_busy_stuck(false);
    lcd_zeile1(" Frequenz in Hz ");
    lcd_zeile2("  kein Signal   ");
    EXPECT_EQ(lcd_antwortet, 1);
    EXPECT_EQ(board.lcd.line(0), " Frequenz in Hz ");
    EXPECT_EQ(board.lcd.line(1), "  kein Signal   ");
    std::printf("stuck busy flag: the first line write takes %.1f ms, later ones none\n", sim::to_seconds(line) * 1e3);
}

TEST_F(Display, InitCompletesWithABusyFlagStuckFromPowerOn)
{
    board.lcd.set_busy_stuck(true);
    const sim::Time start = board.now();
    lcd_init();
    EXPECT_EQ(lcd_aktiv, 1);
    // The fixed waits (120 ms, which the waits' own overhead stretches by
    // a tenth) and one bounded busy wait, the first command's: the other
    // eight commands are not sent.
    EXPECT_LE(board.now() - start, 132 * sim::kMs + 10 * sim::kMs);
    EXPECT_EQ(lcd_antwortet, 0);
}

}  // namespace
