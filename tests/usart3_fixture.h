// The serial module as the tests drive it: its operations (linked by name, it
// has no header), a board in its operating clocks, and helpers that let the
// simulated core run until the port has gone quiet.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board.h"
#include "stm32h7xx_hal.h"
#include "usart3_ram.h"

void sende_string(const char* s);
void write_outbuf3(char c);
void init_usart3();
void set_baudrate3(int baud);
void clr_outbuf3();
void clr_inbuf3();
namespace usart3 {
int32_t (putchar)(int32_t x);  // parenthesised: the C library may define a putchar macro
}
extern "C" void USART3_IRQHandler();

namespace usart3_test {

constexpr int kUsart3 = 16 + 39;   // its exception number
constexpr uint32_t kTxeie = 1u << 7;
constexpr uint32_t kRxneie = 1u << 5;
constexpr sim::Time kFrame = 86'750'000;  // 10 bits of 1041 / 120 MHz, ps

inline void send(const std::string& text)
{
    std::string copy = text;  // sende_string takes a mutable text
    sende_string(copy.data());
}

class Usart3Board : public ::testing::Test {
protected:
    Usart3Board() : board(sim::BoardConfig{true, true}), uart(board.usart3), ram(Usart3Ram::get())
    {
        SystemCoreClock = 480'000'000;  // as the clock configuration leaves it
    }

    bool tx_quiet() const
    {
        return ram.tx_pending() == 0 && uart.tx_idle() && (uart.cr1() & kTxeie) == 0;
    }

    // Lets the core idle (taking interrupts) until `done` holds; fails after
    // `limit` of virtual time or when nothing is left to happen.
    template <class Done>
    void idle_until(Done done, sim::Time limit = 200 * sim::kMs)
    {
        const sim::Time end = board.now() + limit;
        while (!done()) {
            ASSERT_LT(board.now(), end) << "the port did not settle";
            ASSERT_NE(board.scheduler.next(), sim::kNever) << "the port is stuck with nothing scheduled";
            __NOP();
        }
    }

    // Until every queued byte has left the line and TXEIE is off again.
    void drain(sim::Time limit = 200 * sim::kMs)
    {
        idle_until([this] { return tx_quiet(); }, limit);
    }

    // Until the peer's frames are all in and nothing waits in RDR.
    void receive_all(sim::Time limit = 200 * sim::kMs)
    {
        idle_until([this] { return !uart.rx_line_busy() && (uart.isr() & sim::Usart3Model::RXNE) == 0; }, limit);
    }

    sim::Board board;
    sim::Usart3Model& uart;
    Usart3Ram ram;
};

}  // namespace usart3_test
