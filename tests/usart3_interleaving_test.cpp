// Interleavings of the two contexts that share the transmit ring and CR1: the
// USART3 interrupt taken at every point of the queuing code, and a
// higher-priority interrupt taken at every point of the USART3 handler.
#include <string>

#include "usart3_fixture.h"

namespace usart3_test {
namespace {

using sim::kUs;
using sim::Time;
using U = sim::Usart3Model;

constexpr int kOtherIrq = 40;  // a line no model drives
constexpr int kOther = 16 + kOtherIrq;

// Watches every entry of the USART3 handler.
struct HandlerWatch {
    Usart3Ram* ram = nullptr;
    uint64_t entries = 0;
    uint64_t limit = 1000000;
    unsigned point_in_entry = 0;
    std::string fault;

    void entry()
    {
        point_in_entry = 0;
        if (++entries > limit) {
            throw std::runtime_error("the USART3 interrupt keeps coming back");
        }
        const uint32_t isr = sim::Board::current()->usart3.isr();
        const bool empty = ram->tx_pending() == 0;
        USART3_IRQHandler();
        // The handler alone never leaves TXEIE on once it found nothing to send.
        if ((isr & U::TXE) && empty && (sim::Board::current()->usart3.cr1() & kTxeie) && fault.empty()) {
            fault = "TXEIE left on after a TXE entry with an empty ring";
        }
    }
};
HandlerWatch* g_watch = nullptr;

class Interleaving : public Usart3Board {
protected:
    Interleaving()
    {
        watch.ram = &ram;
        g_watch = &watch;
        board.cpu.set_handler(kUsart3, [] { g_watch->entry(); });
    }
    ~Interleaving() override
    {
        board.cpu.set_point_hook(nullptr);
        g_watch = nullptr;
    }

    // Queues `bytes` and lets them go out, with no hook armed.
    void settle_with(const std::string& bytes)
    {
        for (char c : bytes) {
            write_outbuf3(c);
        }
        drain();
    }

    HandlerWatch watch;
    std::string expected;
};

enum class Start { IdlePort, FrameGoingOut, RingFull };

struct StartCase {
    const char* name;
    Start start;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class UsartInterruptInQueuing : public Interleaving, public ::testing::WithParamInterface<StartCase> {
protected:
    // Brings the port into the chosen state; returns the bytes queued for it.
    std::string prepare(Start start)
    {
        switch (start) {
        case Start::IdlePort: return "";
        case Start::FrameGoingOut: {
            // One frame in the shift register, one byte in TDR, the ring empty.
            write_outbuf3('<');
            write_outbuf3('>');
            idle_until([this] { return ram.tx_pending() == 0 && (uart.isr() & U::TXE) == 0; });
            return "<>";
        }
        case Start::RingFull: {
            std::string s;
            for (int i = 0; i < 257; ++i) {
                s.push_back(static_cast<char>('A' + i % 26));
                write_outbuf3(s.back());
            }
            EXPECT_EQ(ram.tx_pending(), 255u);
            return s;
        }
        }
        return "";
    }
};

TEST_P(UsartInterruptInQueuing, LosesNoByteAndLeavesTxeieOffOnceDrained)
{
    ASSERT_NO_FATAL_FAILURE(settle_with("."));  // the set-up is not part of the sweep
    expected = ".";

    for (unsigned k = 0;; ++k) {
        SCOPED_TRACE("interrupt at point " + std::to_string(k));
        const std::string queued = prepare(GetParam().start);
        unsigned points = 0;
        bool fired = false;
        board.cpu.set_point_hook([&](sim::Cpu& cpu) {
            if (cpu.nesting() == 0 && points++ == k) {
                board.nvic.set_pending(kUsart3);
                fired = true;
            }
        });
        send("ok");
        board.cpu.set_point_hook(nullptr);
        if (!fired) {
            EXPECT_GT(k, 10u) << "the call had fewer points than expected";
            break;
        }
        expected += queued + "ok\r\n";

        ASSERT_NO_FATAL_FAILURE(drain());
        ASSERT_EQ(uart.tx_text(), expected) << "a queued byte was lost or reordered";
        ASSERT_EQ(watch.fault, "");
    }
}

INSTANTIATE_TEST_SUITE_P(States, UsartInterruptInQueuing,
                         ::testing::Values(StartCase{"IdlePort", Start::IdlePort},
                                           StartCase{"FrameGoingOut", Start::FrameGoingOut},
                                           StartCase{"RingFull", Start::RingFull}),
                         [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// The other interrupt holds the core for `stall` of virtual time; meanwhile
// the port moves on: frames end, TXE rises, bytes arrive and overrun.
Time g_stall = 0;
uint64_t g_stalls = 0;

void stalling_handler()
{
    sim::Board* b = sim::Board::current();
    b->scheduler.run_until(b->now() + g_stall);
    ++g_stalls;
}

struct StallCase {
    const char* name;
    Time stall;
    bool overruns;  // long enough for received bytes to pile up
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class PreemptedHandler : public Interleaving, public ::testing::WithParamInterface<StallCase> {};

TEST_P(PreemptedHandler, KeepsBothRingsInOrderWhateverPointItIsPreemptedAt)
{
    g_stall = GetParam().stall;
    board.cpu.set_handler(kOther, stalling_handler);
    board.nvic.set_priority_byte(kOther, 0x40);  // beats the USART3 handler's 0xA0
    board.nvic.set_enabled(kOtherIrq, true);

    ASSERT_NO_FATAL_FAILURE(settle_with("."));
    expected = ".";
    const std::string text = "Frequenz 1.0000000000E+07";
    uint64_t overruns = 0;

    for (unsigned j = 0;; ++j) {
        SCOPED_TRACE("preempted at handler point " + std::to_string(j));
        clr_inbuf3();
        const std::size_t rx_first = uart.rx_record().size();
        const uint64_t stalls = g_stalls;

        board.cpu.set_point_hook([&](sim::Cpu& cpu) {
            if (cpu.active_exception() == kUsart3 && watch.point_in_entry++ == j) {
                board.nvic.set_pending(kOther);
            }
        });
        uart.start_source([](uint64_t n) { return U::RxFrame{static_cast<uint8_t>('a' + n % 26), false, false, false}; },
                          0, 0, 40);
        send(text);
        ASSERT_NO_FATAL_FAILURE(drain());
        ASSERT_NO_FATAL_FAILURE(receive_all());
        board.cpu.set_point_hook(nullptr);
        if (g_stalls == stalls) {
            EXPECT_GT(j, 5u) << "the handler had fewer points than expected";
            break;
        }

        expected += text + "\r\n";
        ASSERT_EQ(uart.tx_text(), expected) << "a queued byte was lost or reordered";
        ASSERT_EQ(watch.fault, "");

        std::string read_now;
        for (std::size_t i = rx_first; i < uart.rx_record().size(); ++i) {
            const auto& r = uart.rx_record()[i];
            if (r.fate == U::RxFate::Read) {
                read_now.push_back(static_cast<char>(r.frame.byte));
            }
            overruns += r.fate == U::RxFate::Overrun;
        }
        EXPECT_EQ(ram.rx_bytes(ram.rx_schreib), read_now) << "stored bytes differ from those read from RDR";
        EXPECT_EQ(uart.isr() & U::ORE, 0u) << "an overrun was left standing";
        EXPECT_EQ(uart.rx_record().size() - rx_first, 40u);
    }
    EXPECT_EQ(overruns > 0, GetParam().overruns);
}

INSTANTIATE_TEST_SUITE_P(Stalls, PreemptedHandler,
                         ::testing::Values(StallCase{"Short1us", 1 * kUs, false},
                                           StallCase{"OneFrame100us", 100 * kUs, true},
                                           StallCase{"FourFrames350us", 350 * kUs, true}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace usart3_test
