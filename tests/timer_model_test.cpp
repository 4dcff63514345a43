// The timer models: counters that follow virtual time at the kernel clock,
// preloaded prescalers, update flags and interrupts, external clock mode 1
// from PE5 and input capture from the strobe pins.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

class TimerModel : public ::testing::Test {
protected:
    sim::Board board{sim::BoardConfig{true, true}};  // 240 MHz timer kernel clock
};

TEST_F(TimerModel, PresetCounterWrapsAfterExactlyThePresetTicks)
{
    RCC->APB1LENR |= RCC_APB1LENR_TIM13EN;
    TIM13->CR1 |= TIM_CR1_CEN;
    TIM13->CNT = static_cast<uint32_t>(-240);  // 16-bit counter keeps 65536 - 240
    const sim::Time start = board.now();
    TIM13->SR &= 0xFFFE;
    EXPECT_EQ(TIM13->SR & TIM_SR_UIF, 0u);
    while (!(TIM13->SR & TIM_SR_UIF)) {
    }
    const sim::Time waited = board.now() - start;
    EXPECT_GE(waited, sim::kUs - 5 * sim::kNs);  // 240 ticks of 240 MHz, less the preset's own access
    EXPECT_LT(waited, sim::kUs + 100 * sim::kNs);  // plus at most one poll
    EXPECT_EQ(board.tim13.updates(), 1u);
}

TEST_F(TimerModel, NewPrescalerWaitsForTheFirstOverflow)
{
    RCC->APB1LENR |= RCC_APB1LENR_TIM6EN;
    TIM6->PSC = 239;
    TIM6->ARR = 999;
    const sim::Time start = board.now();  // the write below happens at this instant
    TIM6->CR1 = TIM_CR1_CEN;
    // PSC is still 0 until the first update: 1000 ticks of 240 MHz.
    board.run_until(start + 4160 * sim::kNs);
    EXPECT_EQ(board.tim6.updates(), 0u);
    board.run_until(start + 4170 * sim::kNs);
    EXPECT_EQ(board.tim6.updates(), 1u);
    EXPECT_EQ(board.tim6.sr() & TIM_SR_UIF, 1u);
    // From then on one update per millisecond: 4.17 us + 1 ms, + 2 ms, ...
    board.run_until(start + 9 * sim::kMs + 4160 * sim::kNs);
    EXPECT_EQ(board.tim6.updates(), 9u);
    board.run_until(start + 9 * sim::kMs + 4170 * sim::kNs);
    EXPECT_EQ(board.tim6.updates(), 10u);
}

// Update n comes at the tick that ends its period, to the picosecond, for
// periods of whole picoseconds (240 ticks: 1 us) and of fractions, and after
// a preloaded prescaler (and ARR, with ARPE) changes the period at the next
// update.
TEST(TimerUpdates, ComeAtTheTicksThatEndTheirPeriods)
{
    struct Case {
        uint32_t arr;
        uint32_t psc;       // preloaded: counts from the first update on
        uint32_t next_arr;  // preloaded with ARPE along with the new prescaler, where not arr
    };
    for (const Case c : {Case{239, 0, 239}, Case{6, 0, 6}, Case{239, 2, 239}, Case{6, 1, 6}, Case{239, 0, 119},
                         Case{119, 1, 479}}) {
        sim::Board b{sim::BoardConfig{true, true}};
        RCC->APB1LENR |= RCC_APB1LENR_TIM6EN;
        TIM6->ARR = c.arr;
        TIM6->PSC = c.psc;
        const sim::Time start = b.now();  // the write below happens at this instant
        TIM6->CR1 = TIM_CR1_CEN | (c.next_arr != c.arr ? TIM_CR1_ARPE : 0u);
        const uint64_t hz = 240'000'000;
        uint64_t tick = sim::ticks_until(start, hz) + c.arr + 1;  // the first period at PSC 0
        uint32_t psc = c.psc, arr = c.arr;
        for (uint64_t n = 1; n <= 3000; ++n) {
            const sim::Time due = sim::time_of_tick(tick, hz);
            b.run_until(due - 1);
            ASSERT_EQ(b.tim6.updates(), n - 1) << "ARR " << c.arr << " PSC " << c.psc << ", update " << n;
            b.run_until(due);
            ASSERT_EQ(b.tim6.updates(), n) << "ARR " << c.arr << " PSC " << c.psc << ", update " << n;
            if (n == 1500) {
                TIM6->PSC = c.psc + 1;  // loaded at the next update
                TIM6->ARR = c.next_arr;
            } else if (n == 1501) {
                psc = c.psc + 1;
                arr = c.next_arr;
            }
            tick += uint64_t(arr + 1) * (psc + 1);
        }
    }
}

TEST_F(TimerModel, UpdateRaisesItsInterruptLineUntilTheFlagIsCleared)
{
    RCC->APB1LENR |= RCC_APB1LENR_TIM7EN;
    TIM7->ARR = 239;
    TIM7->DIER = TIM_DIER_UIE;
    TIM7->CR1 = TIM_CR1_CEN;
    board.run_for(1500 * sim::kNs);
    EXPECT_TRUE(board.nvic.line(55));
    TIM7->SR = 0;
    EXPECT_FALSE(board.nvic.line(55));
}

TEST_F(TimerModel, WritesWithoutTheBusClockAreLost)
{
    TIM7->ARR = 239;
    RCC->APB1LENR |= RCC_APB1LENR_TIM7EN;
    EXPECT_EQ(TIM7->ARR, 0xFFFFu);
}

// A model's bus clock is its enable bit as the last write of the RCC's
// register left it: off and on again, by its own bit and not a neighbour's.
TEST_F(TimerModel, BusClockFollowsEveryWriteOfItsEnableBit)
{
    struct Case {
        const char* what;
        REG32* enable;  // the RCC register
        uint32_t bit, neighbour;
        REG32* reg;     // a register that keeps what is written
        uint32_t value;
    };
    const Case cases[] = {
        {"TIM7", &RCC->APB1LENR, RCC_APB1LENR_TIM7EN, RCC_APB1LENR_TIM6EN, &TIM7->ARR, 239},
        {"TIM15", &RCC->APB2ENR, RCC_APB2ENR_TIM15EN, RCC_APB2ENR_TIM16EN, &TIM15->PSC, 7},
        {"GPIOC", &RCC->AHB4ENR, RCC_AHB4ENR_GPIOCEN, RCC_AHB4ENR_GPIOBEN, &GPIOC->OSPEEDR, 0x5A5Au},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *c.enable = c.bit | c.neighbour;
        *c.reg = c.value;
        EXPECT_EQ(*c.reg, c.value);
        *c.enable = c.neighbour;  // off
        EXPECT_EQ(*c.reg, 0u);
        *c.reg = c.value + 1;     // lost
        *c.enable = c.bit;        // on again, the neighbour off
        EXPECT_EQ(*c.reg, c.value);
    }
}

class CaptureTimers : public TimerModel {
protected:
    void SetUp() override
    {
        RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOEEN;
        GPIOE->MODER = (GPIOE->MODER & ~0x3C00u) | 0x2800u;  // PE5, PE6 alternate
        GPIOE->AFR[0] |= 0x04400000u;                        // AF4
        GPIOB->MODER = (GPIOB->MODER & ~0x30000u) | 0x20000u;  // PB8 alternate
        GPIOB->AFR[1] |= 0x1u;                               // AF1
        TIM15->CCMR1 = 0x100;  // channel 2 captures TI2
        TIM15->CCER = 0x10;
        TIM15->SMCR |= 0x50;   // trigger TI1FP1
        TIM15->SMCR |= 0x07;   // external clock mode 1
        TIM16->CCMR1 = 1;
        TIM16->CCER = 1;
    }
};

TEST_F(CaptureTimers, EventCounterCountsInputEdges)
{
    board.signal.set({1e6, 0.5, 0, 0, {}, 1});  // first edge at 0.5 us
    TIM15->CR1 |= TIM_CR1_CEN;
    const sim::Time start = board.now();
    board.run_until(start + sim::kMs);
    const uint32_t edges = static_cast<uint32_t>(board.signal.edges_until(sim::to_seconds(board.now())) -
                                                 board.signal.edges_until(sim::to_seconds(start)));
    EXPECT_NEAR(static_cast<double>(board.tim15.counter(board.now())), edges, 1.0);
    EXPECT_NEAR(edges, 1000.0, 1.0);
}

TEST_F(CaptureTimers, EventCounterOverflowsEvery65536Edges)
{
    board.signal.set({10e6, 0.5, 0, 0, {}, 1});
    TIM15->CR1 |= TIM_CR1_CEN;
    board.run_until(board.now() + 13200 * sim::kUs);  // 132000 edges
    EXPECT_EQ(board.tim15.updates(), 2u);
}

TEST_F(CaptureTimers, AStrobeLatchesBothCountersAtTheSameTick)
{
    board.signal.set({10e6, 0.5, 0, 0, {}, 1});
    TIM15->CR1 |= TIM_CR1_CEN;
    TIM16->CR1 |= TIM_CR1_CEN;
    const sim::Time t0 = board.now();
    board.run_until(t0 + 100 * sim::kUs);
    board.gpio_e.drive(6, 1, board.now());
    board.gpio_b.drive(8, 1, board.now());
    EXPECT_TRUE(board.tim15.sr() & TIM_SR_CC2IF);
    EXPECT_TRUE(board.tim16.sr() & TIM_SR_CC1IF);
    const uint32_t events = TIM15->CCR2, ticks = TIM16->CCR1;
    EXPECT_NEAR(static_cast<double>(events), 1000.0, 2.0);
    EXPECT_NEAR(static_cast<double>(ticks), 24000.0, 10.0);
    // reading the capture register clears the capture flag of TIM16 too
    EXPECT_FALSE(board.tim16.sr() & TIM_SR_CC1IF);
    EXPECT_FALSE(board.tim15.sr() & TIM_SR_CC2IF);

    // A second strobe before the first was read sets the overcapture flag.
    board.gpio_b.drive(8, 0, board.now());
    board.gpio_b.drive(8, 1, board.now());
    board.gpio_b.drive(8, 0, board.now());
    board.gpio_b.drive(8, 1, board.now());
    EXPECT_TRUE(board.tim16.sr() & TIM_SR_CC1OF);
}

// An edge is latched at the first kernel tick at or after it, with the count
// just before that tick: an edge on a tick and one a picosecond before it
// latch the same, one a picosecond after it latches one more.
TEST_F(CaptureTimers, AnEdgeIsLatchedAtTheFirstTickAtOrAfterIt)
{
    TIM16->CR1 |= TIM_CR1_CEN;
    const auto latch_at = [&](sim::Time t) {
        board.run_until(t);
        board.gpio_b.drive(8, 1, t);
        board.gpio_b.drive(8, 0, t);
        return static_cast<uint32_t>(TIM16->CCR1);
    };
    // Whole microseconds are ticks of the 240 MHz kernel clock.
    const sim::Time us = (board.now() / sim::kUs + 2) * sim::kUs;
    const uint32_t before = latch_at(us - 1);
    const uint32_t on = latch_at(us + 10 * sim::kUs);
    const uint32_t after = latch_at(us + 20 * sim::kUs + 1);
    EXPECT_EQ((on - before) & 0xFFFFu, 2400u);
    EXPECT_EQ((after - on) & 0xFFFFu, 2401u);
}

// Around the counting reference that a write of CNT sets: an edge at that
// very instant, on a kernel tick, latches the written count (the count just
// before that tick is the one the write left), and so do edges up to the next
// tick; one a picosecond past that tick latches one more.
TEST_F(CaptureTimers, AnEdgeAtTheInstantOfACounterWriteLatchesTheWrittenCount)
{
    TIM16->CR1 |= TIM_CR1_CEN;
    const sim::Time t = (board.now() / sim::kUs + 2) * sim::kUs;  // a tick of 240 MHz
    board.run_until(t);
    board.tim16.write(0x24, 100, 4, t);  // CNT, as the bus would at t
    const auto latch_at = [&](sim::Time when) {
        board.run_until(when);
        board.gpio_b.drive(8, 1, when);
        board.gpio_b.drive(8, 0, when);
        return static_cast<uint32_t>(TIM16->CCR1);
    };
    const sim::Time next_tick = t + 4167;  // 1/240 MHz after t, rounded up
    const struct {
        sim::Time at;
        uint32_t latched;
    } cases[] = {{t, 100}, {t + 1, 100}, {next_tick, 100}, {next_tick + 1, 101}};
    for (const auto& c : cases) {
        EXPECT_EQ(latch_at(c.at), c.latched) << "edge " << c.at - t << " ps after the write";
    }
}

// The strobe's end is a level as a function of time while only the timers,
// which capture on rising edges, watch the strobe pins; a watcher of falling
// edges gets it as an event at its time.
struct EdgeLog : sim::PinWatcher {
    std::vector<std::pair<bool, sim::Time>> edges;
    void pin_changed(sim::GpioPort&, int, bool level, sim::Time now) override { edges.push_back({level, now}); }
};

TEST_F(CaptureTimers, StrobePulseEndsAtItsTimeWithOrWithoutAnEvent)
{
    board.signal.set({10e6, 0.5, 0, 0, {}, 1});
    TIM15->CR1 |= TIM_CR1_CEN;
    TIM16->CR1 |= TIM_CR1_CEN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOCEN;
    GPIOC->MODER = (GPIOC->MODER & ~0x3u) | 0x1u;  // PC0: the synchroniser's request
    const sim::Time pulse = board.synchroniser.params().pulse;
    const auto strobe = [&] {
        const uint64_t fired = board.scheduler.fired();
        GPIOC->BSRR = 1u;
        const sim::Time asked = board.now();
        board.run_until(asked + 200 * sim::kNs);  // the strobe comes at the next input edge, within 110 ns
        GPIOC->BSRR = 1u << 16;
        return board.scheduler.fired() - fired;
    };

    const uint64_t quiet = strobe();
    EXPECT_TRUE(board.tim16.sr() & TIM_SR_CC1IF);
    const uint32_t ticks = TIM16->CCR1, events = TIM15->CCR2;  // reading them clears the capture flags
    (void)ticks;
    (void)events;
    EXPECT_FALSE(GPIOB->IDR & (1u << 8)) << "the pulse ended";
    EXPECT_FALSE(GPIOE->IDR & (1u << 6));
    EXPECT_EQ(strobe(), quiet) << "again a capture, and no event for the end";
    EXPECT_TRUE(board.tim16.sr() & TIM_SR_CC1IF);
    EXPECT_FALSE(board.tim16.sr() & TIM_SR_CC1OF);

    EdgeLog log;
    board.gpio_b.watch(8, &log);
    EXPECT_EQ(strobe(), quiet + 1) << "one event more: the end, for its watcher";
    ASSERT_EQ(log.edges.size(), 2u);
    EXPECT_TRUE(log.edges[0].first);
    EXPECT_FALSE(log.edges[1].first);
    EXPECT_EQ(log.edges[1].second - log.edges[0].second, pulse);
    EXPECT_TRUE(board.tim16.sr() & TIM_SR_CC1OF) << "the third strobe came before the second was read";
}

TEST_F(CaptureTimers, AChannelCapturesOnlyWhileSetToItsInputAndRisingEdges)
{
    TIM16->CR1 |= TIM_CR1_CEN;
    const auto strobe = [&] {
        board.run_for(sim::kUs);
        board.gpio_b.drive(8, 1, board.now());
        board.gpio_b.drive(8, 0, board.now());
        const bool captured = board.tim16.sr() & TIM_SR_CC1IF;
        const uint32_t value = TIM16->CCR1;  // clears the flag
        (void)value;
        return captured;
    };
    struct Setting {
        uint32_t ccmr1, ccer;
        bool captures;
    };
    const Setting settings[] = {
        {1, 1, true},    // CC1S = 01 (TI1), CC1E
        {1, 0, false},   // not enabled
        {1, 3, false},   // falling edges (CC1P)
        {2, 1, false},   // CC1S = 10: another input
        {0, 1, false},   // output compare
        {1, 1, true},    // and back
    };
    for (const Setting& s : settings) {
        TIM16->CCMR1 = s.ccmr1;
        TIM16->CCER = s.ccer;
        EXPECT_EQ(strobe(), s.captures) << "CCMR1 " << s.ccmr1 << ", CCER " << s.ccer;
    }
}

TEST_F(CaptureTimers, InputsOutsideTheirAlternateFunctionDoNotReachTheTimer)
{
    GPIOE->AFR[0] &= ~0x00F00000u;  // PE5 no longer AF4
    board.signal.set({1e6, 0.5, 0, 0, {}, 1});
    TIM15->CR1 |= TIM_CR1_CEN;
    TIM16->CR1 |= TIM_CR1_CEN;
    GPIOB->AFR[1] = 0x2;  // PB8 to another function
    board.run_for(sim::kMs);
    EXPECT_EQ(board.tim15.counter(board.now()), 0u);
    board.gpio_b.drive(8, 1, board.now());
    EXPECT_FALSE(board.tim16.sr() & TIM_SR_CC1IF);
}

TEST_F(CaptureTimers, InputAboveHalfTheKernelClockAliases)
{
    // Sampled at 240 MHz, a 200 MHz square wave is seen as 40 MHz.
    board.signal.set({200e6, 0.25, 0, 0, {}, 1});
    TIM15->CR1 |= TIM_CR1_CEN;
    board.run_for(100 * sim::kUs);
    EXPECT_NEAR(static_cast<double>(board.tim15.counter(board.now())), 4000.0, 2.0);
}

}  // namespace

TEST_F(CaptureTimers, ANoisyInputOverflowsTheCounterAtItsEdgeEvenFarAhead)
{
    // 100 edges of a 1 Hz input: the overflow lies beyond how far the noise
    // is worked out at once, and it still comes at the 100th edge, which the
    // noise has moved by hundreds of ticks.
    board.signal.set({1.0, 0.5, 0, 0, {}, 1});
    sim::PowerLaw h;
    h.h0 = 1e-14;
    board.signal.set_noise(h);
    TIM15->ARR = 99;
    TIM15->CR1 |= TIM_CR1_CEN;
    long double edge = sim::to_seconds(board.now());
    for (int i = 0; i < 100; ++i) {
        edge = board.signal.next_edge_after(edge);
    }
    ASSERT_GT(std::fabs(static_cast<double>(edge - 99.5L)), 1e-7);
    board.run_until(sim::from_seconds(static_cast<double>(edge)) - sim::kUs);
    EXPECT_EQ(board.tim15.updates(), 0u);
    board.run_until(sim::from_seconds(static_cast<double>(edge)) + sim::kUs);
    EXPECT_EQ(board.tim15.updates(), 1u);
}
