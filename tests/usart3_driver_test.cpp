// The serial driver on the simulated board: set-up, queuing, the rings' edges,
// and what one handler entry does.
#include <ostream>
#include <string>
#include <vector>

#include "usart3_fixture.h"

namespace usart3_test {
namespace {

using sim::Usart3Model;

// ------------------------------------------------------------ set-up

struct EntryCase {
    const char* name;
    // The call under test, made on a board whose port has not been set up yet.
    void (*first_write)();
    // What that call alone puts on the wire, so the line end that sende_string adds is included:
    // "a" goes out as "a\r\n" there, but as plain "a" through the two single-byte entries.
    std::string sent;
    // GoogleTest finds this by argument-dependent lookup and shows the case's name instead of a
    // dump of the struct's bytes.
    friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class FirstWrite : public Usart3Board, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(FirstWrite, SetsThePortUpOnceAndItStaysSetUp)
{
    ASSERT_EQ(ram.ser_status, 0);
    ASSERT_EQ(uart.writes(Usart3Model::BRR), 0u);

    GetParam().first_write();

    EXPECT_EQ(ram.ser_status, 1);
    // 480 MHz / 4 gives the port 120 MHz; 120,000,000 / 115200 = 1041.67, cut down to 1041.
    EXPECT_EQ(uart.brr(), 1041u);
    // TXEIE is masked out because its state depends on whether the handler has already emptied the
    // ring at this moment.
    EXPECT_EQ(uart.cr1() & ~kTxeie, 0x2Du) << "UE, RE, TE, RXNEIE and nothing else";
    // MODER has two bits per pin, so pins 10 and 11 sit in bits 20 to 23; 0xA is binary 10 10,
    // alternate function for both.
    EXPECT_EQ((board.gpio_b.moder() >> 20) & 0xF, 0xAu) << "PB10 and PB11 in alternate-function mode";
    EXPECT_EQ(board.gpio_b.moder() & ~0xF00000u, 0xFFFFFEBFu & ~0xF00000u) << "no other pin touched";
    EXPECT_EQ(board.gpio_b.alternate(10), 7u);
    EXPECT_EQ(board.gpio_b.alternate(11), 7u);
    EXPECT_EQ(board.gpio_b.ospeedr(), 0x000000C0u) << "output speeds keep their reset values";
    EXPECT_EQ(board.gpio_b.pupdr(), 0x00000100u) << "pulls keep their reset values";
    // The priority is looked up by exception number (16 + 39), while the enable check below takes
    // the bare interrupt number 39.
    EXPECT_EQ(board.nvic.priority_byte(kUsart3), 0xA0);
    EXPECT_TRUE(board.nvic.enabled(39));

    // Later writes neither repeat the set-up nor reset the rings.
    write_outbuf3('x');
    send("yz");
    EXPECT_EQ(uart.writes(Usart3Model::BRR), 1u);
    // A failed ASSERT inside drain() returns from drain() alone; the wrapper makes the test stop
    // here too instead of comparing half-sent text.
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(uart.tx_text(), GetParam().sent + "xyz\r\n");
}

// The parentheses around usart3::putchar keep a function-like putchar macro from the C library
// from expanding.
INSTANTIATE_TEST_SUITE_P(
    Entries, FirstWrite,
    ::testing::Values(EntryCase{"sende_string", [] { send("a"); }, "a\r\n"},
                      EntryCase{"putchar", [] { (usart3::putchar)('a'); }, "a"},
                      EntryCase{"write_outbuf3", [] { write_outbuf3('a'); }, "a"}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

struct ClockCase {
    const char* name;
    uint32_t core_hz;
    uint32_t brr;
    friend void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }
};

class Divisor : public Usart3Board, public ::testing::WithParamInterface<ClockCase> {};

// The divisor comes from the core clock at the first write, and only then.
TEST_P(Divisor, IsComputedFromTheCoreClockAtTheFirstWrite)
{
    // Replaces the 480 MHz from the fixture's constructor, and has to come before the first write,
    // which reads it.
    SystemCoreClock = GetParam().core_hz;
    write_outbuf3('a');
    EXPECT_EQ(uart.brr(), GetParam().brr);
    // A second computation would be noticed: 100 MHz / 4 / 115200 gives 217, which matches none of
    // the cases.
    SystemCoreClock = 100'000'000;
    write_outbuf3('b');
    EXPECT_EQ(uart.brr(), GetParam().brr);
    EXPECT_EQ(uart.writes(Usart3Model::BRR), 1u);
}

// Expected divisors are core clock / 4 / 115200 with the fraction dropped: 64 MHz gives 16,000,000
// / 115200 = 138.9, hence 138.
INSTANTIATE_TEST_SUITE_P(Clocks, Divisor,
                         ::testing::Values(ClockCase{"Operating480MHz", 480'000'000, 1041},
                                           ClockCase{"Reset64MHz", 64'000'000, 138},
                                           ClockCase{"Core400MHz", 400'000'000, 868}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ queuing

TEST_F(Usart3Board, TextsAreQueuedWithOneLineEnd)
{
    const struct {
        std::string text, queued;
    } cases[] = {
        {"", "\r\n"},
        {"kein Signal", "kein Signal\r\n"},
        {"a\nb", "a\nb\r\n"},  // only the line end is translated, not a LF inside the text
        {"\xB5\xFF", "\xB5\xFF\r\n"},  // bytes above 0x7F are plain bytes
    };
    std::string expected;
    for (const auto& c : cases) {
        const uint32_t before = ram.tx_schreib;
        send(c.text);
        // The mask makes the difference of the two indices a distance modulo 256, so it holds even
        // if the write index wraps during the call.
        EXPECT_EQ((ram.tx_schreib - before) & 0xFF, c.queued.size()) << '"' << c.text << '"';
        expected += c.queued;
        ASSERT_NO_FATAL_FAILURE(drain());
        EXPECT_EQ(uart.tx_text(), expected);
    }
}

TEST_F(Usart3Board, PutcharTurnsTheLowByteLfIntoCrLfAndReturnsItsArgument)
{
    // Just the low byte of x counts for the wire: 0x141 sends 0x41, 'A', and 0x10A has the low
    // byte 0x0A, so it becomes CR LF. In 0x0A00 the 0x0A is in the second byte and is not
    // translated.
    const struct {
        int32_t x;
        std::string queued;
    } cases[] = {
        {0x0A, "\r\n"},
        {0x141, "A"},
        {0x10A, "\r\n"},
        {0x0D, "\r"},
        {-1, "\xFF"},
        {static_cast<int32_t>(0x80000A0Au), "\r\n"},
        {0x0A00, std::string(1, '\0')},  // a zero byte is sent like any other
    };
    std::string expected;
    for (const auto& c : cases) {
        // The whole argument must come back, not the byte that was sent: 0x141 returns 0x141.
        EXPECT_EQ((usart3::putchar)(c.x), c.x);
        expected += c.queued;
        ASSERT_NO_FATAL_FAILURE(drain());
        EXPECT_EQ(uart.tx_text(), expected) << "after putchar(" << c.x << ")";
    }
}

// ------------------------------------------------------------ transmit ring

TEST_F(Usart3Board, AFullRingWaitsUntilTheHandlerHasSentOneByte)
{
    // The first two bytes move on into the shift register and TDR at once;
    // 255 more fill the ring long before the first frame is out.
    std::string queued;
    // The ring has 256 slots but holds 255 bytes, because equal indices mean empty and one slot
    // must stay free to tell full from empty.
    for (int i = 0; i < 2 + 255; ++i) {
        queued.push_back(static_cast<char>('0' + i % 64));
        write_outbuf3(queued.back());
    }
    ASSERT_EQ(ram.tx_pending(), 255u);
    // tx_record lists finished frames. Had one ended already, the handler would have freed a slot
    // and the next write would not have to wait.
    ASSERT_TRUE(uart.tx_record().empty()) << "filling took longer than a frame";

    // This call has to wait: when the first frame ends, TDR moves into the shift register, TXE
    // rises, and the handler takes one byte from the ring, which frees the slot.
    write_outbuf3('Z');
    queued.push_back('Z');

    ASSERT_EQ(uart.tx_record().size(), 1u) << "returned before a slot was freed, or after more than one";
    const sim::Time freed = uart.tx_record()[0].end;
    EXPECT_GE(board.now(), freed);
    EXPECT_LT(board.now() - freed, sim::kUs) << "woke up late";
    EXPECT_EQ(ram.tx_pending(), 255u);
    // The write index points at the next free slot, so the newest byte is one behind it; the mask
    // turns -1 into 255 when the index is 0. Here 258 writes leave the index at 2 and 'Z' in slot
    // 1.
    EXPECT_EQ(ram.tx_puffer[(ram.tx_schreib - 1) & 0xFF], 'Z');

    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(uart.tx_text(), queued);
}

TEST_F(Usart3Board, TextsAcrossTheEndOfTheRingGoOutInOrder)
{
    std::string expected;
    // Land the write index just before the end, then send texts that cross it.
    const std::string pad(250, '.');
    // write_outbuf3 adds no line end, so 250 characters move the index to exactly 250, and they
    // fit without waiting.
    for (char c : pad) {
        write_outbuf3(c);
    }
    expected += pad;
    ASSERT_NO_FATAL_FAILURE(drain());
    ASSERT_EQ(ram.tx_schreib, 250u);

    const char* texts[] = {"uebers Ende", "0123456789abcdefghijklmnopqrstuvwxyz", "kein Signal"};
    for (const char* t : texts) {
        const uint32_t before = ram.tx_schreib;
        send(t);
        expected += std::string(t) + "\r\n";
        EXPECT_EQ(ram.tx_schreib, (before + std::string(t).size() + 2) & 0xFF);
    }
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(uart.tx_text(), expected);
    // The texts are 11, 36 and 11 characters plus two for each line end: 250 + 13 wraps to 7, then
    // 45, then 58.
    EXPECT_EQ(ram.tx_schreib, (250u + 13 + 38 + 13) & 0xFF);
    EXPECT_EQ(ram.tx_lese, ram.tx_schreib);
}

// ------------------------------------------------------------ one handler entry

TEST_F(Usart3Board, TxeWithAnEmptyRingSendsNothingAndTurnsTxeieOff)
{
    write_outbuf3('a');
    ASSERT_NO_FATAL_FAILURE(drain());
    // Counted after the drain, so the entries that sent 'a' and turned TXEIE off are already in
    // the baseline.
    const uint64_t entries = board.nvic.taken(kUsart3);

    USART3->CR1 |= kTxeie;  // the interrupt is taken at once

    // Exactly one more entry: with TDR empty TXE stays set, so a handler that left TXEIE on would
    // be entered again and again.
    EXPECT_EQ(board.nvic.taken(kUsart3), entries + 1);
    EXPECT_EQ(uart.cr1() & kTxeie, 0u);
    EXPECT_FALSE(board.nvic.line(39));
    EXPECT_EQ(uart.writes(Usart3Model::TDR), 1u) << "only the byte queued before";
    EXPECT_TRUE(uart.tx_idle());
}

TEST_F(Usart3Board, OneEntryWithTxeAndRxneSendsOneByteAndStoresOne)
{
    write_outbuf3('a');
    ASSERT_NO_FATAL_FAILURE(drain());

    // Hold the interrupt back until both conditions stand.
    board.nvic.set_enabled(39, false);
    // With the interrupt disabled in the NVIC the byte stays in the ring and TDR stays empty,
    // which keeps TXE set while 'r' arrives.
    write_outbuf3('b');
    uart.inject("r");
    ASSERT_NO_FATAL_FAILURE(idle_until([this] { return (uart.isr() & Usart3Model::RXNE) != 0; }));
    ASSERT_NE(uart.isr() & Usart3Model::TXE, 0u);
    const std::size_t sent_before = uart.tx_record().size();

    struct Seen {
        uint32_t tx_lese, rx_schreib;
    };
    static std::vector<Seen> seen;
    static Usart3Ram* r = &ram;
    seen.clear();
    // Wraps the real handler to note both indices after each entry. The first entry can then be
    // judged by itself, even if further ones follow before the test looks.
    board.cpu.set_handler(kUsart3, [] {
        USART3_IRQHandler();
        seen.push_back({r->tx_lese, r->rx_schreib});
    });
    __NVIC_EnableIRQ(USART3_IRQn);

    ASSERT_GE(seen.size(), 1u);
    // 'a' was sent from slot 0 and 'b' from slot 1, so a read index of 2 means that this entry
    // sent 'b'.
    EXPECT_EQ(seen[0].tx_lese, 2u) << "one byte sent";
    EXPECT_EQ(seen[0].rx_schreib, 1u) << "one byte stored";
    EXPECT_EQ(ram.rx_puffer[0], 'r');
    ASSERT_NO_FATAL_FAILURE(drain());
    EXPECT_EQ(uart.tx_text(), "ab");
    EXPECT_EQ(uart.tx_record().size(), sent_before + 1);
}

// ------------------------------------------------------------ receive ring

TEST_F(Usart3Board, TheReceiveRingFillsAt255BytesAndClrInbuf3EmptiesIt)
{
    // The first write sets the port up; without it the receiver would not be enabled.
    write_outbuf3('a');
    std::string peer;
    for (int i = 0; i < 300; ++i) {
        // Steps of 7 run through all 256 byte values before repeating, so a lost or shifted byte
        // shows up. The byte at position 255 is 1788 & 0xFF = 252, not zero, which gives the check
        // of the free slot its meaning.
        peer.push_back(static_cast<char>(i * 7 + 3));
    }
    uart.inject(peer);
    ASSERT_NO_FATAL_FAILURE(receive_all());

    EXPECT_EQ(uart.rx_read_text(), peer) << "every byte was read from RDR, none overran";
    // The handler goes on reading RDR when the ring is full and drops what does not fit, here the
    // last 45 of 300 bytes.
    EXPECT_EQ(ram.rx_schreib, 255u);
    EXPECT_EQ(ram.rx_lese, 0u);
    EXPECT_EQ(ram.rx_bytes(255), peer.substr(0, 255));
    EXPECT_EQ(ram.rx_puffer[255], 0) << "the free slot stays free";

    clr_inbuf3();
    EXPECT_EQ(ram.rx_schreib, 0u);
    EXPECT_EQ(ram.rx_lese, 0u);
    EXPECT_NE(uart.cr1() & kRxneie, 0u);

    // Both indices restarted at 0, so the new bytes overwrite the oldest slots and can be read
    // back from the start.
    uart.inject("neu");
    ASSERT_NO_FATAL_FAILURE(receive_all());
    EXPECT_EQ(ram.rx_schreib, 3u);
    EXPECT_EQ(ram.rx_bytes(3), "neu");
}

TEST_F(Usart3Board, AnOverrunIsClearedAndReceptionGoesOn)
{
    const struct {
        const char* name;
        bool rdr_read_first;  // leaves ORE standing alone, without RXNE
    } cases[] = {{"ORE with RXNE", false}, {"ORE alone", true}};

    write_outbuf3('a');
    ASSERT_NO_FATAL_FAILURE(drain());
    std::string stored;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board.nvic.set_enabled(39, false);
        uart.inject("xyz");
        // receive_all() would not do here: it also waits for RXNE to clear, which cannot happen
        // while the interrupt is held back.
        ASSERT_NO_FATAL_FAILURE(idle_until([this] { return !uart.rx_line_busy(); }));
        ASSERT_EQ(uart.isr() & (Usart3Model::ORE | Usart3Model::RXNE), Usart3Model::ORE | Usart3Model::RXNE);
        if (c.rdr_read_first) {
            // Reading RDR takes 'x' and clears RXNE but leaves ORE set. The handler never sees
            // this 'x', so it is not added to the expected ring contents.
            EXPECT_EQ(static_cast<uint32_t>(USART3->RDR), uint32_t{'x'});
        } else {
            stored += 'x';
        }
        __NVIC_EnableIRQ(USART3_IRQn);

        EXPECT_EQ(uart.isr() & (Usart3Model::ORE | Usart3Model::RXNE), 0u);
        EXPECT_FALSE(board.nvic.line(39)) << "no interrupt left standing";

        uart.inject("k");
        stored += 'k';
        ASSERT_NO_FATAL_FAILURE(receive_all());
        // The ring is not cleared between the cases, so it holds "xk" after the first and "xkk"
        // after the second.
        EXPECT_EQ(ram.rx_bytes(ram.rx_schreib), stored);
    }
    // In each case 'x' occupies RDR while 'y' and 'z' are lost, two overruns in each of two cases.
    EXPECT_EQ(uart.rx_count(Usart3Model::RxFate::Overrun), 4u);
}

}  // namespace
}  // namespace usart3_test
