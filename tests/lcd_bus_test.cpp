// The display driver's bus layer on the board: the TIM13 microsecond wait,
// single-pin stores, nibbles, byte writes paced by the busy flag (and its
// bound), and status reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "board.h"
#include "lcd_firmware.h"
#include "lcd_pin_bus.h"
#include "stm32h7xx_hal.h"

namespace {

using lcd_test::kD4;
using lcd_test::kE;
using lcd_test::kRs;
using lcd_test::kRw;
using Model = sim::Hd44780Model;
using Violation = Model::Violation;
using sim::kMs;
using sim::kNs;
using sim::kUs;

// ------------------------------------------------------------- the 1 us wait

class Wait : public ::testing::Test {
protected:
    // At this rate one microsecond is 240 timer ticks, the number the preset test counts on. The
    // variable is global and another test sets it to 64 MHz, so it is set again before each test.
    void SetUp() override { SystemTimerClock = 240'000'000; }
    // Measures the whole call, with its entry and register accesses, so the result lies somewhat
    // above the bare microsecond.
    sim::Time timed_wait()
    {
        const sim::Time start = board.now();
        warte_1us();
        return board.now() - start;
    }
    sim::Board board{sim::BoardConfig{true, true}};
};

TEST_F(Wait, FirstCallStartsTim13AndLaterCallsOnlyPresetAndClear)
{
    // The timer's clock is still off here, which proves that the first call below is the one that
    // does the set-up.
    EXPECT_FALSE(board.rcc.enabled(sim::RccEnable::APB1L, 7));
    uint64_t accesses[3];
    for (uint64_t& a : accesses) {
        const uint64_t before = board.bus.accesses();
        warte_1us();
        a = board.bus.accesses() - before;
    }
    EXPECT_TRUE(board.rcc.enabled(sim::RccEnable::APB1L, 7));
    EXPECT_TRUE(board.tim13.counting());
    EXPECT_EQ(board.tim13.psc(), 0u);
    EXPECT_EQ(board.tim13.arr(), 0xFFFFu);
    // The set-up costs accesses once; later calls are alike to the access.
    EXPECT_GT(accesses[0], accesses[1]);
    EXPECT_EQ(accesses[1], accesses[2]);
}

TEST_F(Wait, PresetsTheCounterToTheTicksOfOneMicrosecond)
{
    warte_1us();
    // Points of a later call: its entry, CNT put a wrap away, the flag's
    // clear, then the preset of CNT.
    std::vector<uint32_t> counts;
    board.cpu.set_point_hook([&](sim::Cpu&) { counts.push_back(board.tim13.counter(board.now())); });
    const uint64_t updates = board.tim13.updates();
    const sim::Time waited = timed_wait();
    board.cpu.set_point_hook(nullptr);
    ASSERT_GE(counts.size(), 4u);
    EXPECT_LE(counts[1], 4u);
    // 65536 - 240, plus the two ticks of the preset's own store
    EXPECT_GE(counts[3], 65536u - 240u);
    EXPECT_LE(counts[3], 65536u - 240u + 4u);
    EXPECT_EQ(board.tim13.updates(), updates + 1);
    EXPECT_GE(waited, kUs);
    EXPECT_LT(waited, kUs + 100 * kNs);
}

TEST_F(Wait, LastsAMicrosecondWhateverThePhaseOfTheFreeRunningCounter)
{
    warte_1us();
    // 65536 ticks at 240 MHz last about 273 us, so 300 us take the counter past its end at least
    // once.
    board.run_for(300 * kUs);  // the counter has wrapped: a stale flag is set
    EXPECT_EQ(board.tim13.sr() & TIM_SR_UIF, 1u);
    EXPECT_GE(timed_wait(), kUs);
    // Wraps a few ticks into the call, before or after its preset and clear.
    for (uint32_t left = 0; left < 64; ++left) {
        SCOPED_TRACE(::testing::Message() << left << " ticks before the wrap");
        // 0 leaves the wrap one tick away and 63 leaves it 64 ticks away. The sweep moves the wrap
        // through the start of the call, where an update flag taken for the wait's own would end
        // it early.
        TIM13->CNT = 0xFFFFu - left;
        EXPECT_GE(timed_wait(), kUs);
    }
}

// An interrupt longer than the wait itself (the capture handler is, at the
// fallback's 64 MHz core clock), taken at each point of a call in turn: the
// wait still lasts its microsecond, and at most that and the interrupt's own
// time, never a whole wrap of TIM13 (65536 ticks).
constexpr int kLongIrq = 28;  // unused by the firmware
constexpr sim::Time kLongInterrupt = 3 * kUs;

void long_interrupt()
{
    // Register reads, not idle points: an idle point would skip ahead to the
    // timer's next event.
    const sim::Time end = sim::Board::current()->now() + kLongInterrupt;
    while (sim::Board::current()->now() < end) {
        static_cast<void>(static_cast<uint32_t>(RCC->CR));
    }
}

TEST_F(Wait, AnInterruptAtAnyPointOnlyLengthensTheWaitByItsOwnTime)
{
    warte_1us();
    board.cpu.set_handler(16 + kLongIrq, &long_interrupt);
    board.nvic.set_priority_byte(16 + kLongIrq, 0x40);
    board.nvic.set_enabled(kLongIrq, true);
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(::testing::Message() << "interrupt at point " << k << " of the call");
        int points = 0;
        bool taken = false;
        board.cpu.set_point_hook([&](sim::Cpu& cpu) {
            if (cpu.active_exception() == 0 && ++points == k) {
                board.nvic.set_pending(16 + kLongIrq);
                taken = true;
            }
        });
        const sim::Time waited = timed_wait();
        board.cpu.set_point_hook(nullptr);
        EXPECT_TRUE(taken);
        EXPECT_GE(waited, kUs);
        EXPECT_LT(waited, kUs + kLongInterrupt + 200 * kNs);
    }
}

TEST(WaitAtResetClocks, FollowsSystemTimerClock)
{
    sim::Board board;  // 64 MHz from the internal oscillator, timers too
    // Taken from the clock model, so the wait is checked against the rate at which the timer
    // really counts; at 64 MHz a microsecond is 64 ticks.
    SystemTimerClock = static_cast<uint32_t>(board.rcc.clocks().timers_apb1);
    ASSERT_EQ(SystemTimerClock, 64'000'000u);
    warte_1us();
    const sim::Time start = board.now();
    warte_1us();
    const sim::Time waited = board.now() - start;
    EXPECT_GE(waited, kUs);
    // The allowance is four times that of the 240 MHz case, because the call's own cycles are
    // longer at this clock.
    EXPECT_LT(waited, kUs + 400 * kNs);
}

// -------------------------------------------------------------- bus on pins

class Bus : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemTimerClock = 240'000'000;
        lcd_init();
        // Drops what the initialisation recorded, so that each test can count its own nibbles and
        // transfers from zero.
        lcd.clear_records();
    }
    bool level(int pin) const { return board.gpio_d.level(pin, board.now()); }
    uint8_t data_lines() const
    {
        return static_cast<uint8_t>(level(15) << 3 | level(14) << 2 | level(13) << 1 | level(12));
    }
    std::vector<Model::Transfer> transfers() const { return lcd.transfers(); }

    sim::Board board{sim::BoardConfig{true, true}};
    // Refers into the board, so it has to be declared after it.
    Model& lcd = board.lcd;
};

TEST_F(Bus, NibblePutsBitsSevenToFourOnTheDataLinesInOneStep)
{
    lcd_nibble(0x50);  // the complement first: all four lines must change
    lcd_test::PinRecorder rec(board.gpio_d);
    lcd_nibble(static_cast<int8_t>(0xA5));
    EXPECT_EQ(data_lines(), 0xA);  // PD15 = 1, PD14 = 0, PD13 = 1, PD12 = 0

    std::vector<lcd_test::PinRecorder::Change> data, enable;
    for (const auto& c : rec.changes) {
        (c.pin >= kD4 ? data : enable).push_back(c);
        EXPECT_TRUE(c.pin >= kD4 || c.pin == kE) << "pin " << c.pin << " changed";
    }
    ASSERT_EQ(data.size(), 4u);
    for (const auto& c : data) {
        EXPECT_EQ(c.when, data[0].when) << "the nibble appeared in steps";
    }
    ASSERT_EQ(enable.size(), 2u);
    EXPECT_TRUE(enable[0].level);
    EXPECT_GE(enable[0].when - data[0].when, kUs);
    EXPECT_GE(enable[1].when - enable[0].when, kUs);
    EXPECT_GE(board.now() - enable[1].when, kUs);
    ASSERT_FALSE(lcd.nibbles().empty());
    EXPECT_EQ(lcd.nibbles().back().value, 0xA);
}

TEST_F(Bus, ByteGoesOutAsTwoNibblesWithRsFromTheMode)
{
    // Any mode other than 0 selects data, a negative one included. The last row goes back to 0 to
    // show that RS is lowered again after it was high.
    struct Case {
        int8_t mode;
        bool rs;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode));
        // With the controller idle the first status read already finds it ready, which is what
        // makes the count of four nibbles below exact.
        board.run_for(100 * kUs);  // the previous byte's execution time
        lcd.clear_records();
        lcd_out(static_cast<int8_t>(0xA5), c.mode);
        EXPECT_EQ(level(kRs), c.rs);
        const auto& n = lcd.nibbles();
        ASSERT_EQ(n.size(), 4u) << "one status read, then two write pulses";
        EXPECT_FALSE(n[2].read);
        EXPECT_EQ(n[2].value, 0xA);
        EXPECT_EQ(n[3].value, 0x5);
        EXPECT_EQ(n[3].rs, c.rs);
        ASSERT_FALSE(lcd.transfers().empty());
        EXPECT_EQ(lcd.transfers().back().value, 0xA5);
    }
    EXPECT_TRUE(lcd.violations().empty());
}

TEST_F(Bus, EveryControlPinChangeIsASingleBitStore)
{
    // PD0..PD8 carry a pattern as outputs of their own: it must survive.
    GPIOD->MODER = (GPIOD->MODER & 0xFFFC0000u) | 0x00015555u;
    // The low half of BSRR sets pins 0, 2, 4, 6 and 8 and the high half clears 1, 3, 5 and 7, so
    // ODR starts at 0x155 in its low nine bits.
    GPIOD->BSRR = 0x00000155u | (0x000000AAu << 16);
    lcd_test::PinRecorder rec(board.gpio_d);
    lcd_out(static_cast<int8_t>(0xA5), 1);
    lcd_cmd(0x80);
    lcd_status();

    // Changes made by one store share a time, so grouping by time shows which pins moved together.
    std::map<sim::Time, std::vector<int>> by_time;
    for (const auto& c : rec.changes) {
        EXPECT_GE(c.pin, kRs) << "PD" << c.pin << " is not the display's";
        by_time[c.when].push_back(c.pin);
    }
    for (const auto& [when, pins] : by_time) {
        // Data lines may change in a group, but a group that holds a control pin must hold nothing
        // else.
        if (std::any_of(pins.begin(), pins.end(), [](int p) { return p < kD4; })) {
            EXPECT_EQ(pins.size(), 1u) << "RS, R/W or E changed together with other pins at " << when;
        }
    }
    EXPECT_EQ(GPIOD->ODR & 0x1FFu, 0x155u);
}

TEST_F(Bus, StatusReadAssemblesBothSamplesAndRestoresTheBus)
{
    lcd_cmd(0x83);  // address counter 3
    board.run_for(100 * kUs);
    // The wait has let the command finish, so the busy bit in the answer can come only from this
    // forced read: 0x80 with address 3 gives 0x83.
    lcd.report_busy_for_reads(1);
    lcd_test::PinRecorder rec(board.gpio_d);
    EXPECT_EQ(lcd_status(), 0x83);  // D7..D4 = 1000, then 0011
    EXPECT_FALSE(level(kRw));
    EXPECT_FALSE(level(kE));
    // The top byte of MODER holds two bits for each of PD12 to PD15, and 01 in each pair makes
    // 0x55.
    EXPECT_EQ(GPIOD->MODER >> 24, 0x55u) << "D4..D7 are outputs again";
    EXPECT_FALSE(lcd.driving());
    EXPECT_EQ(board.gpio_d.contentions(), 0u);
    EXPECT_TRUE(lcd.violations().empty());
    // R/W was high only inside the read, E pulsed twice within it.
    std::vector<sim::Time> rw, e;
    for (const auto& c : rec.changes) {
        if (c.pin == kRw) rw.push_back(c.when);
        if (c.pin == kE) e.push_back(c.when);
    }
    ASSERT_EQ(rw.size(), 2u);
    ASSERT_EQ(e.size(), 4u);
    // In order: R/W rises, E rises and falls twice, R/W falls.
    EXPECT_LT(rw[0], e[0]);
    EXPECT_LT(e[3], rw[1]);
}

TEST_F(Bus, StatusReadsZeroWithoutADisplay)
{
    lcd_cmd(0x83);
    board.run_for(100 * kUs);
    lcd.set_absent(true);
    // A zero also has the busy bit clear, so a write to a missing display does not have to sit out
    // the busy limit.
    EXPECT_EQ(lcd_status(), 0x00);
    EXPECT_EQ(GPIOD->MODER >> 24, 0x55u);
}

TEST_F(Bus, WriteWaitsUntilTheBusyFlagClears)
{
    // Two busy answers and then a ready one make three status reads, followed by the write as the
    // fourth transfer.
    lcd.report_busy_for_reads(2);
    lcd_test::PinRecorder rec(board.gpio_d);
    lcd_zeichen('x');
    const auto t = transfers();
    ASSERT_EQ(t.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(t[i].read);
        EXPECT_FALSE(t[i].rs);
    }
    EXPECT_FALSE(t[3].read);
    EXPECT_TRUE(t[3].rs);
    EXPECT_EQ(t[3].value, 'x');
    // Starts at the latest possible time, so that the minimum keeps the first rise of RS.
    sim::Time rs_rose = sim::kNever;
    for (const auto& c : rec.changes) {
        if (c.pin == kRs && c.level) rs_rose = std::min(rs_rose, c.when);
    }
    EXPECT_GT(rs_rose, t[2].when) << "RS was set before the third status read ended";
}

TEST_F(Bus, BusyWaitOutlastsTheLongestInstructionAtTheSlowestOscillator)
{
    // At 190 kHz clear and home take 1520 us * 270 / 190 = 2160 us, and each is followed at once
    // by a character that must wait for it.
    lcd.set_oscillator_hz(190'000);
    lcd_cmd(0x01);
    lcd_zeichen('a');
    lcd_cmd(0x02);
    lcd_zeichen('b');
    EXPECT_TRUE(lcd.violations().empty());
    // Home returned the address to 0, where 'b' replaces the 'a' written after the clear. A
    // character sent too early would have been lost.
    EXPECT_EQ(lcd.ddram(0), 'b');
}

TEST_F(Bus, BusyWaitGivesUpOnAStuckFlagAndWritesAnyway)
{
    lcd.set_busy_stuck(true);
    const sim::Time start = board.now();
    lcd_zeichen('x');
    const sim::Time spent = board.now() - start;
    // Bound: well beyond the longest instruction at the slowest oscillator,
    // yet short beside the counter's one-second window.
    const sim::Time longest = Model::kExecutionClearHome * 270 / 190;
    // The longest instruction takes 2.16 ms here, so the wait must give up between 4.32 ms and 10
    // ms.
    EXPECT_GE(spent, 2 * longest);
    EXPECT_LE(spent, 10 * kMs);
    ASSERT_FALSE(transfers().empty());
    // The model records a write even when it arrives during busy and is lost, so the attempt can
    // be seen here.
    EXPECT_FALSE(transfers().back().read);
    EXPECT_EQ(transfers().back().value, 'x');
    std::printf("stuck busy flag: one byte write takes %.2f ms\n", sim::to_seconds(spent) * 1e3);
}

}  // namespace
