// Set-up of the four measurement timers: the periods derive from the timer
// clock the start-up reports, priorities and pins are those the capture needs.
#include <gtest/gtest.h>

#include "board.h"
#include "firmware_symbols.h"
#include "stm32h7xx_hal.h"

namespace {

struct ClockCase {
    const char* name;
    bool operating;        // board clocks as configured, or at reset
    uint32_t core_clock;   // what the start-up reports in SystemCoreClock
    uint32_t timer_clock;  // ... and in SystemTimerClock
    uint32_t divider;      // timer ticks per microsecond
    uint32_t request;      // timer ticks per sampling request: 480 core cycles
};
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class TimerSetUp : public ::testing::TestWithParam<ClockCase> {};

TEST_P(TimerSetUp, DerivesEveryPeriodFromTheTimerClock)
{
    const ClockCase& c = GetParam();
    sim::Board board{sim::BoardConfig{true, c.operating}};
    SystemCoreClock = c.core_clock;
    SystemTimerClock = c.timer_clock;
    init_t6();
    init_t7();
    init_t15();
    init_t16();
    EXPECT_EQ(board.tim6.psc(), c.divider - 1);
    EXPECT_EQ(board.tim6.arr(), 999u);
    EXPECT_EQ(board.tim7.psc(), 0u);
    EXPECT_EQ(board.tim7.arr(), c.request - 1);
    EXPECT_EQ(board.tim6.kernel_hz(), c.timer_clock);

    // TIM6 takes its prescaler at its first overflow, then ticks every 1 ms;
    // TIM7 requests once per 480 core cycles.
    board.start([] {
        for (;;) __NOP();
    });
    board.run_for(2 * sim::kMs);
    const uint64_t tim6 = board.tim6.updates(), tim7 = board.tim7.updates();
    const uint32_t dauer = F2_mess_dauer;
    board.run_for(5 * sim::kMs);
    EXPECT_EQ(board.tim6.updates() - tim6, 5u);
    EXPECT_NEAR(static_cast<double>(board.tim7.updates() - tim7), 5e-3 * c.timer_clock / c.request, 1.0);
    EXPECT_EQ(F2_mess_dauer - dauer, 5u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, TimerSetUp,
                         ::testing::Values(ClockCase{"Operating240MHz", true, 480000000, 240000000, 240, 240},
                                           ClockCase{"Reset64MHz", false, 64000000, 64000000, 64, 480}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimerSetUp, PrioritiesEnablesAndPins)
{
    sim::Board board{sim::BoardConfig{true, true}};
    SystemCoreClock = 480000000;
    SystemTimerClock = 240000000;
    init_t6();
    init_t7();
    init_t15();
    init_t16();
    struct {
        int irq;
        uint8_t priority_byte;
    } irqs[] = {{54, 0xF0}, {55, 0xA0}, {116, 0x40}, {117, 0x40}};
    for (const auto& i : irqs) {
        EXPECT_TRUE(board.nvic.enabled(i.irq)) << i.irq;
        EXPECT_EQ(board.nvic.priority_byte(16 + i.irq), i.priority_byte) << i.irq;
    }
    EXPECT_TRUE(board.gpio_e.routed_to(5, 4));
    EXPECT_TRUE(board.gpio_e.routed_to(6, 4));
    EXPECT_TRUE(board.gpio_b.routed_to(8, 1));
    EXPECT_EQ(board.gpio_b.mode(3), sim::GpioPort::Output);
    EXPECT_TRUE(board.tim15.counting());
    EXPECT_TRUE(board.tim16.counting());

    // The millisecond tick's set-up runs once only.
    TIM6->PSC = 5;
    init_t6();
    EXPECT_EQ(board.tim6.psc(), 5u);
}

}  // namespace
