// The serial port from the main loop to the wire: lines of text sent from
// thread mode come out of the model byte for byte at the divisor's bit rate,
// and a receive flood with overruns and bad frames leaves transmission going.
#include <cstdio>
#include <string>

#include "usart3_fixture.h"
#include "usart3_line.h"

namespace usart3_test {
namespace {

using sim::kMs;
using sim::kS;
using sim::kUs;
using sim::Time;
using U = sim::Usart3Model;

constexpr double kRate = 120e6 / 1041;  // 115 273.78 Bd

const char* const kLines[] = {"kein Signal", " 1.0000000000E+07", " 9.9999999871E+06", "", "kein Signal"};

TEST_F(Usart3Board, LinesFromTheMainLoopComeOutByteForByteAtTheDivisorsRate)
{
    LineDecoder trace(8'675'000);
    board.gpio_b.watch(10, &trace);
    board.start([] {
        for (const char* line : kLines) {
            send(line);
        }
        for (;;) {
            __NOP();
        }
    });
    board.run_for(20 * kMs);

    std::string expected;
    for (const char* line : kLines) {
        expected += std::string(line) + "\r\n";
    }
    EXPECT_EQ(uart.tx_text(), expected);
    EXPECT_EQ(trace.decode(), expected) << "the line on PB10 carries the same bytes";
    EXPECT_EQ(ram.ser_status, 1);

    // All lines were queued at once, so the frames follow each other back to back.
    const auto& rec = uart.tx_record();
    ASSERT_EQ(rec.size(), expected.size());
    for (std::size_t i = 1; i < rec.size(); ++i) {
        ASSERT_EQ(rec[i].start, rec[i - 1].end) << "gap before byte " << i;
    }
    const double rate = 10.0 * static_cast<double>(rec.size()) / sim::to_seconds(rec.back().end - rec.front().start);
    const double twelve = sim::to_seconds(rec[11].end - rec[0].start);
    std::printf("bit rate %.1f Bd (%+.3f %% from 115200), 12 bytes in %.4f ms\n", rate, (rate / 115200 - 1) * 100,
                twelve * 1e3);
    EXPECT_NEAR(rate, 115273.8, 115273.8 * 0.001);
    EXPECT_NEAR(twelve, 1.04e-3, 1.04e-3 * 0.001);
}

// ------------------------------------------------------------------ flood

uint32_t g_lines = 0;  // lines queued by the main loop

std::string line_text(uint32_t n)
{
    char text[24];
    std::snprintf(text, sizeof text, "Zeile %06u", static_cast<unsigned>(n));
    return text;
}

constexpr int kOtherIrq = 40;
constexpr int kOther = 16 + kOtherIrq;

// A higher-priority interrupt that holds the core long enough for received
// bytes to pile up in the port.
void stalling_handler()
{
    sim::Board* b = sim::Board::current();
    b->scheduler.run_until(b->now() + 300 * kUs);
}

TEST_F(Usart3Board, AReceiveFloodWithOverrunsAndBadFramesNeverStopsTransmission)
{
    board.cpu.set_handler(kOther, stalling_handler);
    board.nvic.set_priority_byte(kOther, 0x40);
    board.nvic.set_enabled(kOtherIrq, true);
    Time next_stall = 5 * kMs;
    uint64_t stalls = 0;
    board.cpu.set_point_hook([&](sim::Cpu& cpu) {
        if (cpu.now() >= next_stall) {
            board.nvic.set_pending(kOther);
            next_stall = cpu.now() + 10 * kMs + (stalls++ % 5) * 700 * kUs;
        }
    });

    board.start([] {
        for (;;) {
            std::string text = line_text(g_lines);
            sende_string(text.data());
            ++g_lines;
        }
    });
    board.run_for(kMs);  // the port sets itself up at the first byte
    ASSERT_EQ(ram.ser_status, 1);

    // The peer sends at the full line rate; every 7th frame has a framing
    // error, every 11th noise.
    uart.start_source(
        [](uint64_t n) {
            return U::RxFrame{static_cast<uint8_t>(n * 37 + 1), n % 7 == 3, n % 11 == 5, false};
        },
        0, 0);

    std::size_t sent = uart.tx_record().size();
    uint32_t lines = g_lines;
    for (int second = 0; second < 10; ++second) {
        SCOPED_TRACE("second " + std::to_string(second + 1));
        board.run_for(kS);
        const std::size_t now_sent = uart.tx_record().size();
        // Only the stalls (3 % of the time) may hold it up.
        EXPECT_GT(now_sent - sent, 0.95 * kRate / 10) << "the transmitter slowed down or stopped";
        EXPECT_GT(g_lines, lines) << "the main loop is stuck";
        ASSERT_LT(ram.tx_schreib, 256u);
        ASSERT_LT(ram.tx_lese, 256u);
        ASSERT_LT(ram.rx_schreib, 256u);
        sent = now_sent;
        lines = g_lines;
    }
    board.cpu.set_point_hook(nullptr);

    // Everything that went out is the main loop's text, in order.
    std::string expected;
    for (uint32_t n = 0; n <= g_lines; ++n) {
        expected += line_text(n) + "\r\n";
    }
    const std::string out = uart.tx_text();
    ASSERT_LE(out.size(), expected.size());
    EXPECT_TRUE(out == expected.substr(0, out.size())) << "the transmitted text was garbled";

    // The receive ring took the first 255 bytes read and then stayed full.
    const std::string read = uart.rx_read_text();
    ASSERT_GE(read.size(), 255u);
    EXPECT_EQ(ram.rx_schreib, 255u);
    EXPECT_EQ(ram.rx_lese, 0u);
    EXPECT_EQ(ram.rx_bytes(255), read.substr(0, 255));

    const uint64_t overruns = uart.rx_count(U::RxFate::Overrun);
    const uint64_t reads = uart.rx_count(U::RxFate::Read);
    std::printf("%zu bytes sent, %llu received frames read, %llu lost to overruns, %llu stalls\n", out.size(),
                static_cast<unsigned long long>(reads), static_cast<unsigned long long>(overruns),
                static_cast<unsigned long long>(stalls));
    EXPECT_GT(overruns, 1000u);
    EXPECT_GT(reads + overruns, 0.99 * kRate) << "frames of 10 s at the full line rate";
    EXPECT_EQ(uart.rx_count(U::RxFate::Ignored), 0u) << "the receiver went deaf";
    ASSERT_FALSE(uart.rx_record().empty());
    EXPECT_GT(uart.rx_record().back().done, board.now() - kMs);
}

}  // namespace
}  // namespace usart3_test
