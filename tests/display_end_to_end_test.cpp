// The display module on the simulated board, from power-up to the two text
// lines the counter shows, with a working, an absent and a hung controller.
#include <gtest/gtest.h>

#include "board.h"
#include "lcd_firmware.h"
#include "stm32h7xx_hal.h"

namespace {

using Violation = sim::Hd44780Model::Violation;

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
    EXPECT_TRUE(board.lcd.violations().empty()) << board.lcd.violations().size() << " violations, first at "
                                                 << board.lcd.violations().front().when;
    EXPECT_GE(init_time, 120 * sim::kMs);
    EXPECT_EQ(board.gpio_d.contentions(), 0u);
    std::printf("lcd_init: %.3f ms of virtual time\n", sim::to_seconds(init_time) * 1e3);
}

}  // namespace
