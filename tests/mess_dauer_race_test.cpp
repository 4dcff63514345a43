// The millisecond count has three writers; the capture handler's reset must
// never be undone by the millisecond tick's increment. The capture interrupt
// is taken at every point inside the tick's handler in turn.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "firmware_symbols.h"
#include "stm32h7xx_hal.h"

namespace {

constexpr int kTim6Exception = 16 + 54;
constexpr int kTim15Exception = 16 + 116;

// The increment as a plain load and store, with the point that the core has
// between the two instructions made visible to the simulated core.
extern "C" void unguarded_tim6_handler()
{
    if (TIM6->SR & TIM_SR_UIF) {
        TIM6->SR = 0xFFFFFFFEUL;
        const uint32_t dauer = F2_mess_dauer;
        __DMB();  // stands for the interrupt window between LDR and STR
        F2_mess_dauer = dauer + 1;
        __ISB();
    }
}

// Runs the millisecond tick's handler once with the window due, takes the
// capture interrupt at its k-th point, and returns the count left behind; or
// -1 once k lies beyond the handler's last point.
int64_t race_at(int k, sim::Cpu::Handler tim6_handler)
{
    sim::Board board{sim::BoardConfig{true, true}};
    SystemTimerClock = 240000000;
    RCC->APB1LENR |= RCC_APB1LENR_TIM6EN;
    RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOCEN;
    __NVIC_SetPriority(TIM6_DAC_IRQn, 15);
    __NVIC_SetPriority(TIM15_IRQn, 4);
    __NVIC_EnableIRQ(TIM15_IRQn);
    board.cpu.set_handler(kTim6Exception, tim6_handler);
    TIM6->DIER = TIM_DIER_UIE;
    TIM15->DIER = TIM_DIER_CC2IE;
    F2_mess_status = MESSEN;
    F2_mess_dauer = static_cast<uint32_t>(F2_messzeit);  // the next strobe ends the window

    int points = 0;
    bool injected = false;
    board.cpu.set_point_hook([&](sim::Cpu& cpu) {
        if (cpu.active_exception() != kTim6Exception || injected) {
            return;
        }
        if (++points == k) {
            injected = true;
            board.tim15.inject_capture(2, 10);
            board.tim16.inject_capture(1, 240);
        }
    });
    board.tim6.inject_flags(TIM_SR_UIF);
    __NVIC_EnableIRQ(TIM6_DAC_IRQn);  // taken at once, from thread mode
    board.cpu.set_point_hook(nullptr);
    EXPECT_EQ(board.nvic.taken(kTim6Exception), 1u);
    if (!injected) {
        return -1;
    }
    EXPECT_EQ(board.nvic.taken(kTim15Exception), 1u) << "at point " << k;
    return F2_mess_dauer;
}

std::vector<int64_t> every_interleaving(sim::Cpu::Handler tim6_handler)
{
    std::vector<int64_t> results;
    for (int k = 1; k < 100; ++k) {
        const int64_t r = race_at(k, tim6_handler);
        if (r < 0) {
            break;
        }
        results.push_back(r);
    }
    return results;
}

TEST(MessDauerRace, NoResetIsLostAtAnyPoint)
{
    const std::vector<int64_t> results = every_interleaving(TIM6_DAC_IRQHandler);
    ASSERT_GE(results.size(), 4u);
    bool reset_before_store = false, reset_after_store = false;
    for (std::size_t k = 0; k < results.size(); ++k) {
        // 0: the reset came after the increment; 1: before its store, and the
        // increment was made again on the reset value.
        EXPECT_TRUE(results[k] == 0 || results[k] == 1) << "point " << k + 1 << " left " << results[k];
        reset_before_store |= results[k] == 1;
        reset_after_store |= results[k] == 0;
    }
    EXPECT_TRUE(reset_before_store);
    EXPECT_TRUE(reset_after_store);
}

TEST(MessDauerRace, APlainIncrementLosesTheReset)
{
    // The same check catches the unguarded form: at the point between its
    // load and its store the reset is overwritten with the old count + 1.
    const std::vector<int64_t> results = every_interleaving(unguarded_tim6_handler);
    bool lost = false;
    for (int64_t r : results) {
        lost |= r == F2_messzeit + 1;
    }
    EXPECT_TRUE(lost);
}

}  // namespace
