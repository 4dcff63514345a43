// The capture handler on latched values: extension of the 16-bit counts by
// their overflow counts, modulo differences, overflow-only entries and the
// end of a window.
#include <gtest/gtest.h>

#include "board.h"
#include "firmware_symbols.h"
#include "stm32h7xx_hal.h"

namespace {

class CaptureHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemTimerClock = 240000000;
        RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOCEN;
        loesche_regression();
    }
    // A strobe as the timers latch it, then the capture interrupt.
    void strobe(uint32_t events, bool events_wrapped, uint32_t ticks, bool ticks_wrapped)
    {
        board.tim15.inject_capture(2, events);
        if (events_wrapped) board.tim15.inject_flags(TIM_SR_UIF);
        board.tim16.inject_capture(1, ticks);
        if (ticks_wrapped) board.tim16.inject_flags(TIM_SR_UIF);
        TIM15_IRQHandler();
    }
    sim::Board board{sim::BoardConfig{true, true}};
};

struct ExtensionCase {
    const char* name;
    uint32_t latched;
    bool wrapped;         // the counter's overflow flag is pending at the strobe
    uint32_t extended;    // expected 32-bit count with an overflow count of 0x30000
    uint32_t events_overflow_after;
};
void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class Extension : public CaptureHandler, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(Extension, AddsAPendingOverflowOnlyToASmallLatchedValue)
{
    const ExtensionCase& c = GetParam();
    F2_ueberlauf = 0x30000;
    F2_zeit_ueberlauf = 0x30000;
    strobe(c.latched, c.wrapped, c.latched, c.wrapped);
    EXPECT_EQ(F2_end_ereignis, c.extended);
    EXPECT_EQ(F2_end_zeit, c.extended);
    // The capture handler counts its own overflow after the strobe, but leaves
    // the tick counter's to the tick counter's handler.
    EXPECT_EQ(F2_ueberlauf, c.events_overflow_after);
    EXPECT_EQ(F2_zeit_ueberlauf, 0x30000u);
    EXPECT_EQ((board.tim16.sr() & TIM_SR_UIF) != 0, c.wrapped);
    EXPECT_EQ(board.tim15.sr() & TIM_SR_UIF, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Extension,
    ::testing::Values(ExtensionCase{"WrappedBeforeTheStrobe", 0x0005, true, 0x40005, 0x40000},
                      ExtensionCase{"LatchedJustBeforeTheWrap", 0xFFFF, true, 0x3FFFF, 0x40000},
                      ExtensionCase{"NoOverflowPending", 0x0005, false, 0x30005, 0x30000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureHandler, IncrementsAreTakenModulo32Bits)
{
    F2_start_zeit = 0xFFFFFF00;
    F2_start_ereignis = 0xFFFFFFF0;
    strobe(0x10, false, 0x100, false);
    EXPECT_EQ(F2_mess_zeit, 0x200u);
    EXPECT_EQ(F2_mess_ereignisse, 0x20u);
    EXPECT_EQ(reg_n, 1u);
    EXPECT_EQ(reg_xi, 0x20u);
    EXPECT_EQ(reg_yi, 0x200u);
    // the next sample is measured from this one
    strobe(0x15, false, 0x1F0, false);
    EXPECT_EQ(F2_mess_ereignisse, 5u);
    EXPECT_EQ(F2_mess_zeit, 0xF0u);
}

TEST_F(CaptureHandler, AnOverflowAloneTakesNoSampleAndTouchesNoPin)
{
    F2_ueberlauf = 0x30000;
    const uint64_t b = board.gpio_b.bsrr_writes(), c = board.gpio_c.bsrr_writes();
    board.tim15.inject_flags(TIM_SR_UIF);
    TIM15_IRQHandler();
    EXPECT_EQ(reg_n, 0u);
    EXPECT_EQ(F2_ueberlauf, 0x40000u);
    EXPECT_EQ(board.gpio_b.bsrr_writes(), b);
    EXPECT_EQ(board.gpio_c.bsrr_writes(), c);

    // A strobe drives PB3 up and down and withdraws the request on PC0.
    strobe(1, false, 240, false);
    EXPECT_EQ(board.gpio_b.bsrr_writes(), b + 2);
    EXPECT_EQ(board.gpio_c.bsrr_writes(), c + 1);
    EXPECT_EQ(board.gpio_c.odr() & 1u, 0u);
}

struct WindowCase {
    const char* name;
    uint8_t status;
    uint32_t dauer;
    bool ends;
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowEnd : public CaptureHandler, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowEnd, EndsOnTheFirstStrobeOnceDueWhileMeasuring)
{
    const WindowCase& c = GetParam();
    F2_ergebnis = -1.0;
    for (int i = 0; i < 9; ++i) {
        strobe(static_cast<uint32_t>(10 * (i + 1)), false, static_cast<uint32_t>(240 * (i + 1)), false);
    }
    F2_mess_status = c.status;
    F2_mess_dauer = c.dauer;
    strobe(100, false, 2400, false);
    if (c.ends) {
        EXPECT_EQ(F2_mess_status, FERTIG);
        EXPECT_EQ(F2_mess_dauer, 0u);
        EXPECT_EQ(reg_ereignisse, 10u);  // the ending strobe is the window's last point
        EXPECT_EQ(reg_n, 0u);
        EXPECT_EQ(F2_ergebnis, 10000000.0);
    } else {
        EXPECT_EQ(F2_mess_status, c.status);
        EXPECT_EQ(F2_mess_dauer, c.dauer);
        EXPECT_EQ(reg_n, 10u);  // samples keep accumulating
        EXPECT_EQ(F2_ergebnis, -1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowEnd,
                         ::testing::Values(WindowCase{"ExactlyDue", MESSEN, 1000, true},
                                           WindowCase{"OneMillisecondShort", MESSEN, 999, false},
                                           WindowCase{"ResultNotYetTaken", FERTIG, 5000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
