// The USART3 model at its registers, with no driver: frame timing and the
// TDR hand-over, the line on PB10, the kernel clock, where bytes go nowhere,
// reception with its flags, the interrupt line and the byte source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"
#include "stm32h7xx_hal.h"
#include "usart3_line.h"

namespace {

using usart3_test::LineDecoder;

using sim::kMs;
using sim::kNs;
using sim::kUs;
using sim::Time;
using U = sim::Usart3Model;

// Time counts picoseconds here: 1041 / 120 MHz is 8.675 us. The quotient is whole, so multiples of
// kBit can be compared exactly.
constexpr Time kBit = 8'675'000;  // 1041 / 120 MHz

// GoogleTest builds a new fixture for each test, so the board's clock, registers and records start
// afresh. Within one test they carry over, which is why the table-driven tests reset CR1 and
// compare counters by difference.
class Usart3Regs : public ::testing::Test {
protected:
    Usart3Regs() : board(sim::BoardConfig{true, true}), uart(board.usart3) {}

    // Has to run before enable(): while USART3's bus clock is off, writes to BRR and CR1 are lost.
    void clocks()
    {
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN;
        RCC->APB1LENR |= RCC_APB1LENR_USART3EN;
    }
    // Sets PB10 (transmit) and PB11 (receive) together. MODER has two bits per pin, so 0xA00000
    // puts binary 10, alternate function, into bits 20 to 23. AFR[1] starts at pin 8 with four
    // bits per pin, so PB10 sits at bit 8 and PB11 at bit 12; af = 7 gives 0x7700. AFR[1] is
    // overwritten whole, which sets pins 8, 9 and 12 to 15 to function 0.
    void pins(uint32_t af = 7)
    {
        GPIOB->MODER = (GPIOB->MODER & ~0xF00000u) | 0xA00000u;
        GPIOB->AFR[1] = (af << 8) | (af << 12);
    }
    // BRR goes first because it is locked once UE is set. On a port that is already enabled the
    // new brr would be ignored, so clear CR1 before calling this again.
    void enable(uint32_t cr1 = U::UE | U::TE | U::RE, uint32_t brr = 1041)
    {
        USART3->BRR = brr;
        USART3->CR1 = cr1;
    }
    void port() { clocks(); pins(); enable(); }
    // Takes an absolute simulated time, whereas run_for() takes a duration from now.
    void run_to(Time t) { board.run_until(t); }
    void run_for(Time d) { board.run_for(d); }

    // Declared before uart, which binds to a member of it: members are initialised in the order of
    // their declaration.
    sim::Board board;
    U& uart;
};

TEST_F(Usart3Regs, ABytesFrameTakesTenBitsAndTxeRisesAtTheHandOver)
{
    port();
    EXPECT_EQ(uart.isr() & (U::TXE | U::TC), U::TXE | U::TC) << "empty and complete before anything is sent";

    USART3->TDR = 'A';
    const Time written = board.now();
    EXPECT_EQ(uart.isr() & (U::TXE | U::TC), 0u);
    run_for(20 * kNs);  // the byte moves into the idle shift register
    EXPECT_NE(uart.isr() & U::TXE, 0u);
    EXPECT_EQ(uart.isr() & U::TC, 0u) << "the frame is still going out";

    USART3->TDR = 'B';  // waits in TDR behind A
    EXPECT_EQ(uart.isr() & U::TXE, 0u);
    // A's frame lasts 10 * 8.675 = 86.75 us from the hand-over. The checks sit 1 us either side of
    // that end, which absorbs the hand-over delay of under 20 ns.
    run_to(written + 10 * kBit - kUs);
    EXPECT_EQ(uart.isr() & U::TXE, 0u) << "TDR stays full while A is shifted out";
    run_to(written + 10 * kBit + kUs);
    EXPECT_NE(uart.isr() & U::TXE, 0u) << "B moved on when A's stop bit ended";
    run_to(written + 20 * kBit + kUs);
    EXPECT_NE(uart.isr() & U::TC, 0u);

    ASSERT_EQ(uart.tx_text(), "AB");
    const auto& rec = uart.tx_record();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_LT(rec[0].start - written, 20 * kNs);
    EXPECT_EQ(rec[0].end - rec[0].start, 10 * kBit);
    EXPECT_EQ(rec[1].start, rec[0].end) << "back to back";
    EXPECT_EQ(rec[1].end - rec[1].start, 10 * kBit);

    USART3->ICR = 1u << 6;  // TCCF
    EXPECT_EQ(uart.isr() & U::TC, 0u);
}

TEST_F(Usart3Regs, Pb10CarriesTheFramesLsbFirstBetweenStartAndStopBit)
{
    // Watching starts before port(), so the recorder also gets the edge on which the line goes to
    // idle.
    LineDecoder trace(kBit);
    board.gpio_b.watch(10, &trace);
    port();
    EXPECT_TRUE(board.gpio_b.level(10, board.now())) << "the enabled transmitter idles high";
    const std::string text = "\x55\x00\xFF\x80\x01Hz\r\n";
    for (char c : text) {
        // TDR holds one byte, so each write waits for TXE. The loop has to advance simulated time
        // itself, or the flag would not change.
        while ((uart.isr() & U::TXE) == 0) {
            run_for(kUs);
        }
        USART3->TDR = static_cast<uint8_t>(c);
    }
    // After the last write at most two frames are still to come, one shifting and one in TDR: 20
    // bits, or 173.5 us.
    run_for(10 * kMs);
    EXPECT_EQ(trace.decode(), text);
    EXPECT_EQ(uart.tx_text(), text);
    // 0x55 is a square wave: ten levels, each one bit long.
    ASSERT_GE(trace.edges.size(), 10u);
    // Starts at 1 to pass over the rise to idle at index 0. Sent LSB first, 0x55 gives 0 for the
    // start bit, then 1 0 1 0 1 0 1 0, then the stop bit at 1, so the nine widths are those of the
    // start bit and the eight data bits.
    for (int i = 1; i < 10; ++i) {
        const Time width = trace.edges[i + 1].t - trace.edges[i].t;
        EXPECT_NEAR(static_cast<double>(width), static_cast<double>(kBit), 1.0) << "bit " << i;
    }
}

// The transmitter's output idles high from reset: a decoder sees the idle
// line from the moment PB10 is switched to AF7, not only from the enable.
TEST_F(Usart3Regs, Pb10IsHighFromTheSwitchToItsAlternateFunction)
{
    clocks();
    GPIOB->MODER = (GPIOB->MODER & ~0x300000u) | 0x100000u;  // PB10 a plain output at 0
    EXPECT_FALSE(board.gpio_b.level(10, board.now()));
    // enable() is not called in this test, so the high level comes from the routing alone.
    pins();
    EXPECT_TRUE(board.gpio_b.level(10, board.now())) << "routed to the disabled port";
    pins(0);
    EXPECT_FALSE(board.gpio_b.level(10, board.now())) << "another alternate function drives nothing";
}

TEST_F(Usart3Regs, TheBitTimeIsTheKernelClockOverBrr)
{
    // Each bit is brr divided by the kernel clock: 1041 / 64 MHz = 16.265625 us and 35 / 4 MHz =
    // 8.75 us, both whole in picoseconds.
    const struct {
        const char* name;
        uint32_t kernel_select;  // D2CCIP2R USART234578SEL
        uint32_t brr;
        Time bit;
    } cases[] = {
        {"APB1 120 MHz", 0, 1041, kBit},
        {"APB1 120 MHz, 1 MBd", 0, 120, 1'000'000},
        {"HSI 64 MHz", 3, 1041, 16'265'625},
        {"CSI 4 MHz", 4, 35, 8'750'000},
    };
    clocks();
    pins();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The port must be off before enable(), or the previous row's BRR would stay in force.
        USART3->CR1 = 0;
        RCC->D2CCIP2R = c.kernel_select;
        enable(U::UE | U::TE, c.brr);
        const std::size_t before = uart.tx_record().size();
        USART3->TDR = 0x5A;
        run_for(30 * c.bit);
        ASSERT_EQ(uart.tx_record().size(), before + 1);
        EXPECT_EQ(uart.tx_record().back().end - uart.tx_record().back().start, 10 * c.bit);
        EXPECT_EQ(uart.bit_time(), c.bit);
    }
}

TEST_F(Usart3Regs, BytesGoNowhereWithoutBusClockPortTransmitterOrPin)
{
    const struct {
        const char* name;
        bool clocked;
        uint32_t cr1;
        uint32_t af;
        bool discarded;  // lost at the TDR write (else shifted out to an unrouted pin)
    } cases[] = {
        {"bus clock off", false, U::UE | U::TE, 7, true},
        {"port disabled", true, U::TE, 7, true},
        {"transmitter disabled", true, U::UE | U::RE, 7, true},
        {"PB10 on another function", true, U::UE | U::TE, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The unclocked row has to come first, because nothing switches the clock off again once a
        // later row has called clocks(). Its cr1 and af are not used.
        if (c.clocked) {
            clocks();
            pins(c.af);
            enable(c.cr1);
        }
        // The counters run on across the rows, so each row checks its own increase. An unrouted
        // byte is counted but does not show up in tx_text().
        const uint64_t discarded = uart.tx_discarded(), unrouted = uart.tx_unrouted();
        USART3->TDR = 'x';
        run_for(20 * kBit);
        EXPECT_EQ(uart.tx_text(), "");
        EXPECT_EQ(uart.tx_discarded(), discarded + (c.discarded ? 1 : 0));
        EXPECT_EQ(uart.tx_unrouted(), unrouted + (c.discarded ? 0 : 1));
        EXPECT_TRUE(uart.tx_idle());
        if (c.clocked) {
            USART3->CR1 = 0;
        }
    }
    // With everything in place, the next byte does go out.
    pins(7);
    enable();
    USART3->TDR = 'y';
    run_for(20 * kBit);
    EXPECT_EQ(uart.tx_text(), "y");
}

TEST_F(Usart3Regs, AnUnclockedPortReadsZeroAndKeepsNoWrites)
{
    USART3->BRR = 1041;
    USART3->CR1 = U::UE | U::TE;
    // Zero even though TXE and TC read as set as soon as the clock is on. The two writes above are
    // dropped, not held back until then.
    EXPECT_EQ(static_cast<uint32_t>(USART3->ISR), 0u);
    clocks();
    EXPECT_EQ(static_cast<uint32_t>(USART3->BRR), 0u);
    EXPECT_EQ(static_cast<uint32_t>(USART3->CR1), 0u);
    EXPECT_EQ(static_cast<uint32_t>(USART3->ISR), U::TXE | U::TC);
}

TEST_F(Usart3Regs, BrrIsWritableOnlyWhileThePortIsDisabled)
{
    clocks();
    enable(U::UE | U::TE, 1041);
    USART3->BRR = 500;
    EXPECT_EQ(uart.brr(), 1041u);
    USART3->CR1 = 0;
    USART3->BRR = 500;
    EXPECT_EQ(uart.brr(), 500u);
}

TEST_F(Usart3Regs, ReceivedBytesSetRxneMidStopBitAndAnUnreadOneMakesTheNextOverrun)
{
    port();
    uart.inject("pq");
    const Time start = board.now();
    // RXNE is due 9.5 bits after the start edge: the start bit, eight data bits and half the stop
    // bit, 82.4125 us in all.
    run_to(start + 9 * kBit + kBit / 2 - kNs);
    EXPECT_EQ(uart.isr() & U::RXNE, 0u);
    run_to(start + 9 * kBit + kBit / 2);
    EXPECT_NE(uart.isr() & U::RXNE, 0u);
    // Ends at 19.5 bits, exactly when q's stop bit is sampled while p is still unread.
    run_for(10 * kBit);
    EXPECT_EQ(uart.isr() & (U::RXNE | U::ORE), U::RXNE | U::ORE) << "q came with p still in RDR";
    EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'p'}) << "RDR keeps the older byte";
    EXPECT_EQ(uart.isr() & (U::RXNE | U::ORE), U::ORE) << "reading RDR clears RXNE, not ORE";
    USART3->ICR = U::ORE;  // ORECF
    EXPECT_EQ(uart.isr() & U::ORE, 0u);

    ASSERT_EQ(uart.rx_record().size(), 2u);
    EXPECT_EQ(uart.rx_record()[0].fate, U::RxFate::Read);
    EXPECT_EQ(uart.rx_record()[1].fate, U::RxFate::Overrun);

    // The error flags come with their byte and go with their ICR bits.
    U::RxFrame bad;
    bad.byte = 'e';
    bad.framing_error = true;
    bad.noise = true;
    uart.inject(bad);
    run_for(11 * kBit);
    EXPECT_EQ(uart.isr() & (U::RXNE | U::FE | U::NE), U::RXNE | U::FE | U::NE);
    // This read clears RXNE but leaves FE and NE, so the ICR write below only has to clear the
    // error flags.
    EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'e'});
    USART3->ICR = U::FE | U::NE;
    EXPECT_EQ(uart.isr() & (U::FE | U::NE | U::RXNE), 0u);
}

TEST_F(Usart3Regs, ClearingTheReceiveRecordKeepsTheByteStillInRdr)
{
    port();
    uart.inject("a");
    run_for(11 * kBit);
    EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'a'});
    uart.inject("bc");
    run_for(21 * kBit);
    ASSERT_EQ(uart.rx_record().size(), 3u);  // a read, b waits in RDR, c overran
    // Drops the entries that are settled, a as read and c as overrun. The entry for b moves from
    // index 1 to index 0, and the later read of RDR must still find it there.
    uart.clear_rx_record();
    ASSERT_EQ(uart.rx_record().size(), 1u);
    EXPECT_EQ(uart.rx_record()[0].frame.byte, 'b');
    EXPECT_EQ(uart.rx_record()[0].fate, U::RxFate::Unread);

    EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'b'});
    EXPECT_EQ(uart.rx_record()[0].fate, U::RxFate::Read) << "the read reaches the kept byte's entry";
    uart.clear_rx_record();
    EXPECT_TRUE(uart.rx_record().empty());
    uart.inject("d");
    run_for(11 * kBit);
    EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'d'});
    // The text follows the record: a and b were read too, but their entries have been cleared.
    EXPECT_EQ(uart.rx_read_text(), "d");
}

TEST_F(Usart3Regs, APeerOffByMoreThanTheReceiversToleranceGivesFramingErrors)
{
    // The rows place the limit between 3 and 5 percent for a fast peer, and between 3 and 6
    // percent for a slow one.
    const struct {
        double rate_error;
        bool framing_error;
    } cases[] = {{0.0, false}, {+0.02, false}, {-0.03, false}, {+0.05, true}, {-0.06, true}};
    port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate_error);
        U::RxFrame f;
        f.byte = 'k';
        // A faster peer has shorter bits: +0.05 gives 8'675'000 / 1.05, cut to 8'261'904 ps.
        uart.inject(f, static_cast<Time>(static_cast<double>(kBit) / (1.0 + c.rate_error)));
        // Long enough for the slowest peer, whose ten bits at -6 percent take about 10.6 of the
        // receiver's.
        run_for(12 * kBit);
        EXPECT_NE(uart.isr() & U::RXNE, 0u);
        EXPECT_EQ((uart.isr() & U::FE) != 0, c.framing_error);
        // A framing error does not discard the byte. Reading it also keeps the next row from
        // overrunning.
        EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'k'});
        USART3->ICR = U::FE;
    }
}

TEST_F(Usart3Regs, TheReceiverHearsOnlyWhenEnabledAndOnPb11)
{
    // Each row takes away one condition and leaves the others in place, so an ignored frame has a
    // single cause.
    const struct {
        const char* name;
        uint32_t cr1;
        uint32_t af;
    } cases[] = {{"receiver disabled", U::UE | U::TE, 7}, {"port disabled", U::RE, 7}, {"PB11 elsewhere", U::UE | U::RE, 0}};
    clocks();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pins(c.af);
        enable(c.cr1);
        const uint64_t ignored = uart.rx_count(U::RxFate::Ignored);
        uart.inject("n", kBit);
        run_for(12 * kBit);
        EXPECT_EQ(uart.isr() & U::RXNE, 0u);
        EXPECT_EQ(uart.rx_count(U::RxFate::Ignored), ignored + 1);
        USART3->CR1 = 0;
    }
}

TEST_F(Usart3Regs, TheInterruptLineIsHighWhileAnEnabledConditionHolds)
{
    // The first row receives two bytes and reads neither, so RXNE and ORE are both set and the
    // line must still stay low.
    const struct {
        const char* name;
        uint32_t enables;
        const char* received;  // frames injected before looking
        bool level;
    } cases[] = {
        {"nothing enabled", U::UE | U::TE | U::RE, "ab", false},
        {"TXEIE with TDR empty", U::UE | U::TE | U::RE | U::TXEIE, "", true},
        {"TCIE after reset", U::UE | U::TE | U::RE | U::TCIE, "", true},
        {"RXNEIE, nothing received", U::UE | U::TE | U::RE | U::RXNEIE, "", false},
        {"RXNEIE with a byte", U::UE | U::TE | U::RE | U::RXNEIE, "a", true},
        {"TXEIE with the port disabled", U::TE | U::TXEIE, "", false},
    };
    clocks();
    pins();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        enable(c.enables);
        if (*c.received) {
            uart.inject(c.received, kBit);
        }
        // Covers the longest input, two frames or 20 bits.
        run_for(25 * kBit);
        EXPECT_EQ(board.nvic.line(39), c.level);
        USART3->CR1 = 0;  // also drops whatever was received
    }

    // ORE alone keeps RXNEIE's interrupt up until ORECF.
    enable(U::UE | U::RE | U::RXNEIE);
    uart.inject("xy");
    run_for(25 * kBit);
    // Reading RDR clears RXNE, which leaves ORE as the only condition that can hold the line up.
    static_cast<void>(static_cast<uint32_t>(USART3->RDR));
    EXPECT_EQ(uart.isr() & (U::ORE | U::RXNE), U::ORE);
    EXPECT_TRUE(board.nvic.line(39));
    USART3->ICR = U::ORE;
    EXPECT_FALSE(board.nvic.line(39));
}

TEST_F(Usart3Regs, IdleRisesOneFrameAfterTheLastStopBit)
{
    port();
    uart.inject("ab");
    const Time start = board.now();
    // The two frames end at 20 bits, and IDLE needs one more frame time, ten bits, of quiet line.
    run_to(start + 30 * kBit - kNs);
    EXPECT_EQ(uart.isr() & U::IDLE, 0u);
    run_to(start + 30 * kBit);
    EXPECT_NE(uart.isr() & U::IDLE, 0u);
    USART3->ICR = U::IDLE;
    EXPECT_EQ(uart.isr() & U::IDLE, 0u);
}

TEST_F(Usart3Regs, AByteSourceSendsItsFramesAtItsRate)
{
    const struct {
        const char* name;
        Time bit, gap;
    } cases[] = {{"full line rate", 0, 0}, {"slower peer with gaps", 9'000'000, 13 * kUs}};
    port();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t first = uart.rx_record().size();
        // The generator gets the frame's index, counted from 0 for each source, and uses it as the
        // byte, so a lost or reordered frame shows up in the record. The last argument is the
        // number of frames.
        uart.start_source([](uint64_t n) { return U::RxFrame{static_cast<uint8_t>(n), false, false, false}; }, c.bit,
                          c.gap, 40);
        while (uart.rx_line_busy() || uart.rx_record().size() < first + 40) {
            if ((uart.isr() & U::RXNE) != 0) {
                static_cast<void>(static_cast<uint32_t>(USART3->RDR));
            }
            // Polling every microsecond, far less than a frame, reads each byte before the next
            // one completes; otherwise some entries would be Overrun instead of Read.
            run_for(kUs);
        }
        // A bit time of 0 makes the source use the port's own.
        const Time bit = c.bit != 0 ? c.bit : kBit;
        ASSERT_EQ(uart.rx_record().size(), first + 40);
        for (std::size_t i = first; i < first + 40; ++i) {
            const auto& r = uart.rx_record()[i];
            EXPECT_EQ(r.frame.byte, i - first);
            EXPECT_EQ(r.fate, U::RxFate::Read);
            EXPECT_EQ(r.done - r.start, 9 * bit + bit / 2);
            if (i > first) {
                // Starts are one frame plus the gap apart: 86.75 us in the first case, 90 + 13 =
                // 103 us in the second.
                EXPECT_EQ(r.start - uart.rx_record()[i - 1].start, 10 * bit + c.gap);
            }
        }
    }
}

}  // namespace
