// The main loop's timeout and restart against a strobe that comes while they
// run: the strobe ends the window that spans the lost signal, and that
// window must never be printed. The capture interrupt is taken at every
// point of the main loop's calls in turn.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "F2_waechter.h"
#include "board.h"
#include "firmware_symbols.h"
#include "stm32h7xx_hal.h"
#include "usart3_ram.h"

void F2_messung(uint8_t init_timer);
extern volatile uint8_t F2_messwert_vorhanden;
extern volatile uint32_t F2_ohne_ergebnis;
extern int32_t F2_timeout;
// The guard's line is set as a running counter has it: a 10 MHz input,
// confirmed by the blocks before.

namespace {

constexpr int kTim15Exception = 16 + 116;

class RestartRace : public ::testing::Test {
protected:
    RestartRace() : board(sim::BoardConfig{true, true}), ram(Usart3Ram::get())
    {
        SystemCoreClock = 480'000'000;
        SystemTimerClock = 240'000'000;
        RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOCEN;
        __NVIC_SetPriority(TIM15_IRQn, 4);
        __NVIC_EnableIRQ(TIM15_IRQn);
        TIM15->DIER = TIM_DIER_CC2IE;
        F2_messung(0);  // the restart of a first call: the state of a running counter
    }

    // A window of 10 MHz has run and is due; results were printed before the
    // signal was lost, and the timeout is due. The strobe (10 events, 240
    // ticks since the last) comes at the k-th point of the main loop's call
    // that finds the timeout, or at the entry of the next, which restarts.
    // Returns what those and one more call queued on the serial port, or
    // nothing once k lies beyond those points.
    std::optional<std::string> queued_with_strobe_at(int k)
    {
        loesche_regression();
        F2_ueberlauf = F2_zeit_ueberlauf = 0;
        F2_start_ereignis = F2_start_zeit = 0;
        waechter& w = F2_waechter;
        for (int i = 0; i < 3; ++i) {
            w.anker_x[i] = -10.0 * (2 - i);
            w.anker_y[i] = 24.0 * w.anker_x[i];
            w.anker_n[i] = 1.0f;
        }
        w.anker_anzahl = 3;
        w.linie_bestaetigt = 1;
        w.fenster_fehler = w.fenster_ungeprueft = 0;
        w.verdacht = KEINER;
        w.streuung = 0.0f;
        w.block_start_zeit = w.block_n0 = 0;
        w.block_sx0 = w.block_sy0 = 0;
        w.neu_lernen = 0;
        F2_mess_status = MESSEN;
        F2_mess_dauer = 5000;
        F2_ohne_ergebnis = static_cast<uint32_t>(F2_timeout);
        F2_messwert_vorhanden = 1;

        while (ram.tx_pending() != 0) {
            __NOP();  // the port has sent what an earlier round queued
        }
        const uint32_t from = ram.tx_schreib;
        const uint64_t strobes = board.nvic.taken(kTim15Exception);
        int points = 0;
        bool injected = false;
        const auto strobe = [&] {
            injected = true;
            board.tim15.inject_capture(2, 10);
            board.tim16.inject_capture(1, 240);
        };
        board.cpu.set_point_hook([&](sim::Cpu& cpu) {
            if (cpu.active_exception() == 0 && !injected && ++points == k) {
                strobe();
            }
        });
        F2_messung(0);  // the timeout
        board.cpu.set_point_hook(nullptr);
        if (!injected && ++points == k) {
            strobe();  // taken at the next call's entry, before its restart
        }
        F2_messung(0);  // the restart
        F2_messung(0);  // and one more pass
        if (!injected) {
            return std::nullopt;
        }
        EXPECT_EQ(board.nvic.taken(kTim15Exception), strobes + 1) << "at point " << k;
        std::string text;
        for (uint32_t i = from; i != ram.tx_schreib; i = (i + 1) & 0xFF) {
            text.push_back(static_cast<char>(ram.tx_puffer[i]));
        }
        return text;
    }

    sim::Board board;
    Usart3Ram ram;
};

TEST_F(RestartRace, AWindowEndedDuringTheTimeoutOrRestartIsNeverPrintedAfterTheReport)
{
    // Before the timeout's test the strobe's window is a result like any
    // other: it is printed and there is no report. From the test on, the
    // window belongs to the lost signal and must be dropped.
    int k = 1, reported = 0, printed = 0;
    for (; k < 4000; ++k) {
        const std::optional<std::string> text = queued_with_strobe_at(k);
        if (!text) {
            break;
        }
        EXPECT_TRUE(*text == "kein Signal\r\n" || *text == "1.0000000000E+07\r\n") << "strobe at point " << k << ": "
                                                                                   << *text;
        reported += *text == "kein Signal\r\n";
        printed += *text == "1.0000000000E+07\r\n";
    }
    EXPECT_LT(k, 4000) << "the calls never ended";
    EXPECT_GT(reported, 3) << "too few points to have swept the call";
    EXPECT_GE(printed, 1);
}

}  // namespace
