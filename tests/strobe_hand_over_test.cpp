// The synchroniser hands its strobe to TIM15 and TIM16 in one call where
// the timers alone watch the strobe pins. The same strobes through the ports'
// notification must latch the same counts with the same flags and lines.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

constexpr int kTim15Irq = 116;

struct Latched {
    uint32_t events, ticks;       // CCR2 of TIM15, CCR1 of TIM16 where read at this request, else 0
    uint32_t sr15, sr16;          // before the registers are read
    uint64_t captures15, captures16;
    bool line15;

    bool operator==(const Latched& o) const
    {
        return events == o.events && ticks == o.ticks && sr15 == o.sr15 && sr16 == o.sr16 &&
               captures15 == o.captures15 && captures16 == o.captures16 && line15 == o.line15;
    }
};

struct StrobeRun {
    std::vector<Latched> seen;  // after each request
    uint64_t strobes, handed_over;
};

struct Case {
    const char* what;
    sim::InputSignal::Params signal;
    std::function<void()> setting;  // after the capture set-up and the counters' start
    unsigned read_every;            // CCRs read at every n-th strobe, else left to overcapture
};

StrobeRun strobes_of(const Case& c, bool hand_over)
{
    sim::Board board{sim::BoardConfig{true, true}};  // 240 MHz timer kernel clock
    if (!hand_over) {
        board.synchroniser.clear_hand_over();
    }
    board.signal.set(c.signal);
    RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOCEN | RCC_AHB4ENR_GPIOEEN;
    GPIOE->MODER = (GPIOE->MODER & ~0x3C00u) | 0x2800u;    // PE5, PE6 alternate
    GPIOE->AFR[0] |= 0x04400000u;                          // AF4
    GPIOB->MODER = (GPIOB->MODER & ~0x30000u) | 0x20000u;  // PB8 alternate
    GPIOB->AFR[1] |= 0x1u;                                 // AF1
    GPIOC->MODER = (GPIOC->MODER & ~0x3u) | 0x1u;          // PC0: the request
    TIM15->CCMR1 = 0x100;  // channel 2 captures TI2
    TIM15->CCER = 0x10;
    TIM15->SMCR = 0x57;    // external clock mode 1 from TI1FP1
    TIM15->DIER = TIM_DIER_CC2IE;
    TIM16->CCMR1 = 1;
    TIM16->CCER = 1;
    TIM15->CR1 |= TIM_CR1_CEN;
    TIM16->CR1 |= TIM_CR1_CEN;
    c.setting();
    board.run_for(3 * sim::kUs);

    StrobeRun run;
    for (unsigned i = 0; i < 40; ++i) {
        GPIOC->BSRR = 1u;
        board.run_for(1300 * sim::kNs + i * 37 * sim::kNs);  // the strobe comes within 110 ns
        Latched l{};
        l.sr15 = board.tim15.sr();
        l.sr16 = board.tim16.sr();
        l.captures15 = board.tim15.captures(2);
        l.captures16 = board.tim16.captures(1);
        l.line15 = board.nvic.line(kTim15Irq);
        if (i % c.read_every == 0) {
            l.events = TIM15->CCR2;
            l.ticks = TIM16->CCR1;
        }
        run.seen.push_back(l);
        GPIOC->BSRR = 1u << 16;
        board.run_for(500 * sim::kNs);
    }
    run.strobes = board.synchroniser.strobes();
    run.handed_over = board.synchroniser.handed_over();
    return run;
}

TEST(StrobeHandOver, LatchesWhatThePortsNotificationLatches)
{
    const Case cases[] = {
        {"both capture, read at every strobe", {10e6, 0.0, 0, 0, {}, 1}, [] {}, 1},
        {"an input off whole hertz, unread strobes overcapture", {12345678.9, 0.3, 0, 0, {}, 1}, [] {}, 3},
        {"TIM16 stopped", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM16->CR1 &= ~TIM_CR1_CEN; }, 2},
        {"TIM15 stopped", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM15->CR1 &= ~TIM_CR1_CEN; }, 2},
        {"TIM15's channel off", {7e6, 0.0, 0, 0, {}, 1}, [] { TIM15->CCER = 0; }, 1},
        {"PE6 an input, not the timer's", {10e6, 0.0, 0, 0, {}, 1}, [] { GPIOE->MODER &= ~0x3000u; }, 1},
        {"TIM16 counted back near its wrap", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM16->CNT = 0xFF00; }, 1},
        {"a slow input, strobes far apart in its count", {1e5, 0.25, 0, 0, {}, 1}, [] {}, 1},
        // The counts the hand-over keeps from the last register write or update.
        {"TIM16 counted to 0x1000, no wrap in the run", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM16->CNT = 0x1000; }, 1},
        {"TIM15 counted to 0x8000", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM15->CNT = 0x8000; }, 1},
        {"TIM16 wrapping at a short ARR between strobes", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM16->ARR = 0x0FFF; }, 1},
        {"TIM15 wrapping at ARR 7, an update every eight edges", {10e6, 0.0, 0, 0, {}, 1}, [] { TIM15->ARR = 7; }, 1},
        {"TIM16 prescaled by 3 from its update", {10e6, 0.0, 0, 0, {}, 1},
         [] {
             TIM16->PSC = 2;
             TIM16->EGR = TIM_EGR_UG;
         },
         1},
        {"an input of a whole-hertz fraction of the kernel clock", {3e6, 0.0, 0, 0, {}, 1}, [] {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StrobeRun direct = strobes_of(c, true);
        const StrobeRun ported = strobes_of(c, false);
        // Every strobe after the first, whose pulse starts on the ports' path.
        EXPECT_EQ(direct.handed_over, direct.strobes - 1);
        EXPECT_EQ(ported.handed_over, 0u);
        EXPECT_EQ(direct.strobes, ported.strobes);
        ASSERT_EQ(direct.seen.size(), ported.seen.size());
        uint64_t latched = 0;
        for (std::size_t i = 0; i < direct.seen.size(); ++i) {
            EXPECT_TRUE(direct.seen[i] == ported.seen[i]) << "request " << i;
            latched += direct.seen[i].captures15 + direct.seen[i].captures16;
        }
        EXPECT_GT(latched, 0u) << "some strobe latched something";
    }
}

}  // namespace
