// Test image: the firmware's measurement module alone, its display and serial
// calls counted instead of made, driven through the main loop's restart. The
// test takes a strobe before each instruction of the restart in turn and
// then gives the strobes that follow at `strobe_point`; the image notes what
// the main loop printed. A strobe anywhere in the restart must not get a
// window printed that began during it. Built twice: with the status free
// when the timeout comes, and (RESULT_WAITING) with a window's result waiting
// for the main loop then, which the main loop takes without printing it.
#include <cstring>

#include "stm32h7xx.h"

void F2_messung(uint8_t init_timer);
extern volatile uint8_t F2_messwert_vorhanden, F2_mess_status;
extern volatile uint32_t F2_ohne_ergebnis, F2_mess_dauer;
extern int32_t F2_timeout;

uint32_t SystemTimerClock = 240000000;

extern "C" {
volatile uint32_t race_results;  // result lines the main loop sent
volatile uint32_t race_reports;  // "kein Signal" lines
volatile uint32_t race_done;

void USART3_IRQHandler(void) {}

// The calls before and after the restart under test, for the test to find.
__attribute__((noinline)) void restart_follows(void) { asm volatile("" ::: "memory"); }
__attribute__((noinline)) void strobe_point(void) { asm volatile("" ::: "memory"); }
}

uint8_t lcd_init() { return 0; }
void lcd_zeile1(const char*) {}
void lcd_zeile2(const char*) {}
void sende_string(const char* s)
{
    if (std::strcmp(s, "kein Signal") == 0) {
        race_reports = race_reports + 1;
    } else {
        race_results = race_results + 1;
    }
}

int main(void)
{
    RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOCEN;
    __NVIC_SetPriority(TIM15_IRQn, 4);
    __NVIC_EnableIRQ(TIM15_IRQn);
    TIM15->DIER = TIM_DIER_CC2IE;

    F2_messung(0);  // the restart of a first call: a running counter
    // Results were printed, then the signal was lost: the timeout is due,
    // and the window that has run since is due too.
    F2_messwert_vorhanden = 1;
    F2_mess_dauer = 12000;
    F2_ohne_ergebnis = static_cast<uint32_t>(F2_timeout);
#ifdef RESULT_WAITING
    F2_mess_status = 1;  // FERTIG: a window ended just before the timeout's pass
#endif
    F2_messung(0);  // reports the loss
    restart_follows();
    F2_messung(0);  // restarts: the strobe under test comes in here
    for (int i = 0; i < 3; ++i) {
        strobe_point();  // the signal is back: a strobe
        F2_messung(0);
    }
    race_done = 1;
    for (;;) {
    }
}
