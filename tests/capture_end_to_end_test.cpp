// The capture on the board models: the firmware's own set-up and handlers,
// an input signal, the synchroniser. The thread-mode loop here only takes
// each result, as the measurement cycle does.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "firmware_symbols.h"
#include "stm32h7xx_hal.h"

namespace {

struct Window {
    sim::Time at;
    double result;
    uint32_t samples;
};

class CaptureOnTheBoard : public ::testing::Test {
protected:
    void run(sim::BoardConfig config, uint32_t core_clock, sim::InputSignal::Params signal, sim::Time duration,
             bool strobes = true)
    {
        board = std::make_unique<sim::Board>(config);
        board->signal.set(signal);
        sim::Synchroniser::Params sync;
        sync.connected = strobes;
        board->synchroniser.set(sync);
        // As the start-up reports them for this board's clocks.
        SystemCoreClock = core_clock;
        SystemTimerClock = config.operating_clocks ? core_clock / 2 : core_clock;
        board->start([this] {
            init_t6();
            init_t7();
            init_t15();
            init_t16();
            RCC->AHB4ENR |= RCC_AHB4ENR_GPIOCEN;
            GPIOC->MODER &= ~0x3UL;
            GPIOC->MODER |= 0x1UL;
            GPIOC->OSPEEDR |= 0x3UL;
            for (;;) {
                if (F2_mess_status == FERTIG) {
                    windows.push_back({board->now(), F2_ergebnis, reg_ereignisse});
                    F2_mess_status = MESSEN;
                }
                __NOP();
            }
        });
        board->run_for(duration);
    }
    std::unique_ptr<sim::Board> board;
    std::vector<Window> windows;
};

TEST_F(CaptureOnTheBoard, AlignedStrobesMeasureToTheQuantisationLimit)
{
    const double f = 12345678.9;
    run({true, true}, 480000000, {f, 0.3, 0, 0, {}, 1}, 4 * sim::kS + 10 * sim::kMs);
    ASSERT_EQ(windows.size(), 4u);
    // The first window pairs counts that started at different moments.
    for (std::size_t i = 1; i < windows.size(); ++i) {
        EXPECT_NEAR(windows[i].result / f - 1.0, 0.0, 2e-11) << "window " << i;
        EXPECT_GT(windows[i].samples, 990000u) << "window " << i;
        EXPECT_LE(windows[i].samples, 1000001u) << "window " << i;
        const double spacing = sim::to_seconds(windows[i].at - windows[i - 1].at);
        EXPECT_NEAR(spacing, 1.0, 0.001) << "window " << i;
    }
}

TEST_F(CaptureOnTheBoard, AtTheResetClockEveryPeriodStillComesOutRight)
{
    // No clock configuration: timers run at 64 MHz, and so does the core,
    // which requests a strobe every 7.5 us.
    const double f = 1234567.0;
    run({true, false}, 64000000, {f, 0.3, 0, 0, {}, 1}, 3 * sim::kS + 10 * sim::kMs);
    ASSERT_EQ(windows.size(), 3u);
    for (std::size_t i = 1; i < windows.size(); ++i) {
        EXPECT_NEAR(windows[i].result / f - 1.0, 0.0, 1e-9) << "window " << i;
        EXPECT_NEAR(sim::to_seconds(windows[i].at - windows[i - 1].at), 1.0, 0.001);
        EXPECT_NEAR(static_cast<double>(windows[i].samples), 1e6 / 7.5, 1000.0);
    }
}

TEST_F(CaptureOnTheBoard, WithoutStrobesNoSampleIsTakenAndTheCountGrows)
{
    run({true, true}, 480000000, {10e6, 0.3, 0, 0, {}, 1}, 2500 * sim::kMs, false);
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(reg_n, 0u);
    EXPECT_EQ(board->tim15.captures(2), 0u);
    EXPECT_NEAR(static_cast<double>(F2_mess_dauer), 2500.0, 1.0);
    EXPECT_GT(board->tim7.updates(), 2000000u);  // requests keep coming
}

}  // namespace
