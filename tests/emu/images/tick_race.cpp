// Test image: the firmware's millisecond tick and capture handler alone, with
// the measurement window due. The test takes a strobe before each instruction
// of the tick's handler in turn: the strobe ends the window and resets its
// count (and, the window being handed over, the no-signal count), and
// the tick that it preempted must count on from those resets, not store its
// own increment of the counts it read before.
#include "stm32h7xx.h"

void init_t6();
extern volatile uint8_t F2_messwert_vorhanden;
extern volatile uint32_t F2_ohne_ergebnis, F2_mess_dauer;
extern int32_t F2_messzeit;

uint32_t SystemTimerClock = 240000000;

extern "C" {
volatile uint32_t tick_dauer;  // the window's count right after the first tick
volatile uint32_t tick_ohne;   // the no-signal count then
volatile uint32_t tick_done;

void USART3_IRQHandler(void) {}

// Called just before the tick is started, for the test to find.
__attribute__((noinline)) void tick_follows(void) { asm volatile("" ::: "memory"); }
}

uint8_t lcd_init() { return 0; }
void lcd_zeile1(const char*) {}
void lcd_zeile2(const char*) {}
void sende_string(const char*) {}

int main(void)
{
    RCC->APB2ENR |= RCC_APB2ENR_TIM15EN | RCC_APB2ENR_TIM16EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN | RCC_AHB4ENR_GPIOCEN;
    __NVIC_SetPriority(TIM15_IRQn, 4);
    __NVIC_EnableIRQ(TIM15_IRQn);
    TIM15->DIER = TIM_DIER_CC2IE;

    F2_mess_dauer = static_cast<uint32_t>(F2_messzeit);  // due: the next strobe ends the window
    // The first window after a restart: handed over whatever the guard makes
    // of its one sample (it has seen no others), and dropped unprinted.
    F2_messwert_vorhanden = 0;
    F2_ohne_ergebnis = 5000;                             // since the last printed one
    tick_follows();
    init_t6();
    while (F2_ohne_ergebnis == 5000) {
        // the tick's handler counts both; it has returned once this one moved
    }
    tick_dauer = F2_mess_dauer;
    tick_ohne = F2_ohne_ergebnis;
    tick_done = 1;
    for (;;) {
    }
}
