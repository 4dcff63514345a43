// Frequency measurement: synchronous capture of event and tick counts, the
// least-squares estimator over the samples of one measurement window, and the
// measurement cycle of the main loop.
#include <stdio.h>

#include "stm32h7xx_hal.h"

extern uint32_t SystemTimerClock;

// Display and serial port of the system.
uint8_t lcd_init();
void lcd_zeile1(const char* s);
void lcd_zeile2(const char* s);
void sende_string(const char* s);

enum ablauf { MESSEN = 0, FERTIG = 1 };

// ------------------------------------------------------------ shared state
volatile uint8_t F2_mess_status = MESSEN;  // hand-over: capture handler -> main loop
volatile uint32_t F2_mess_dauer = 0;       // ms since the last evaluation
volatile uint32_t F2_ohne_ergebnis = 0;    // ms since the last printed result's window, or the restart
int32_t F2_messzeit = 1000;                // window length, ms

extern volatile uint8_t F2_messwert_vorhanden;

// ------------------------------------------------------- regression estimator
// Cumulative coordinates of the window's samples: x = events, y = ticks, both
// counted from the start of the window, and the sums the straight-line fit of
// y over x needs. The first-order sums are exact 64-bit integers; the sums of
// products outgrow 64 bits and are doubles.
uint32_t reg_n = 0;
uint64_t reg_xi = 0;
uint64_t reg_yi = 0;
uint64_t reg_sum_xi = 0;
uint64_t reg_sum_yi = 0;
double reg_sum_xiyi = 0.0;
double reg_sum_xi2 = 0.0;
double reg_xq = 0.0;
double reg_yq = 0.0;
volatile uint32_t reg_ereignisse = 0;  // samples of the last evaluated window (diagnostic)
uint8_t reg_ohne_ereignis = 0;         // a sample of the window had no events: it was left out

int32_t F2_ref_offset = REF_OFFSET_HZ;  // calibration offset of the timer clock, Hz
double F2_ref_frequenz = 240000000.0;  // reference of the last evaluation, Hz
double F2_ergebnis = 0.0;              // frequency of the last evaluation, Hz

void loesche_regression()
{
    reg_n = 0;
    reg_xi = 0;
    reg_yi = 0;
    reg_sum_xi = 0;
    reg_sum_yi = 0;
    reg_sum_xiyi = 0.0;
    reg_sum_xi2 = 0.0;
    reg_xq = 0.0;
    reg_yq = 0.0;
    reg_ohne_ereignis = 0;
}

// An unsigned 64-bit integer to the nearest double (ties to even) with the
// FPU instead of the library's software routine: both 32-bit halves convert
// exactly, scaling the upper half by 2^32 is exact, so the one addition is the
// only rounding, the same as that of a direct conversion.
static inline double zu_double(uint64_t wert)
{
    return static_cast<double>(static_cast<uint32_t>(wert >> 32)) * 4294967296.0 +
           static_cast<double>(static_cast<uint32_t>(wert));
}

// Runs for every sample inside the capture interrupt: no division.
static inline __attribute__((always_inline)) void messpunkt(uint32_t ereignisse, uint32_t zeit)
{
    // A sample without events is no point of the fit, only time: strobes that
    // are not aligned to the input find no event in most samples of a slow
    // input, and as points those would form a staircase whose slope is not
    // the period (3 Hz read as 3.45 Hz, one event a window as 2 / window).
    // Strobes aligned to the input always find one.
    if (__builtin_expect(ereignisse == 0, 0)) {
        reg_yi += zeit;
        reg_ohne_ereignis = 1;
        return;
    }
    // Each coordinate and then its sum: fewer values are live at once, and
    // each 64-bit value stays one paired load and store.
    reg_n++;
    reg_xi += ereignisse;
    reg_sum_xi += reg_xi;
    reg_yi += zeit;
    reg_sum_yi += reg_yi;
    // The products are formed exactly in integers and rounded once. Within a
    // window of less than 17.9 s both coordinates fit 32 bits, and one 32 x 32
    // multiplication gives each product; the general one is kept for longer.
    uint64_t xy, xx;
    if (__builtin_expect(((reg_xi | reg_yi) >> 32) == 0, 1)) {
        const uint32_t x = static_cast<uint32_t>(reg_xi), y = static_cast<uint32_t>(reg_yi);
        xy = static_cast<uint64_t>(x) * y;
        xx = static_cast<uint64_t>(x) * x;
    } else {
        xy = reg_xi * reg_yi;
        xx = reg_xi * reg_xi;
    }
    reg_sum_xiyi += zu_double(xy);
    reg_sum_xi2 += zu_double(xx);
}

void addiere_messpunkt(uint32_t ereignisse, uint32_t zeit) { messpunkt(ereignisse, zeit); }

// End of a window: slope of ticks over events (the period in ticks), and the
// reference clock divided by it.
void berechne_frequenz()
{
    const double referenz =
        static_cast<double>(static_cast<uint32_t>(SystemTimerClock + static_cast<uint32_t>(F2_ref_offset)));
    F2_ref_frequenz = referenz;

    const double n = static_cast<double>(reg_n);
    reg_xq = static_cast<double>(reg_sum_xi) / n;
    reg_yq = static_cast<double>(reg_sum_yi) / n;
    const double reg_divisor = reg_sum_xi2 - n * (reg_xq * reg_xq);

    double ergebnis;
    if (reg_n < 2 || reg_divisor == 0.0) {
        // One point, or all x equal: the plain ratio over the whole window.
        ergebnis = (static_cast<double>(reg_xi) / static_cast<double>(reg_yi)) * referenz;
    } else {
        const double steigung = (reg_sum_xiyi - n * (reg_xq * reg_yq)) / reg_divisor;
        ergebnis = referenz / steigung;
    }
    F2_ergebnis = ergebnis;
}

// ------------------------------------------------------- synchronous capture
// 16-bit hardware counts extended to 32 bits; all differences modulo 2^32.
// The compiler places this module's variables in the order in which the
// functions first use them, and the capture handler loads and stores its
// neighbours as pairs: TIM16's handler therefore comes after it.
uint32_t F2_ueberlauf = 0;       // TIM15 overflows * 65536
uint32_t F2_zeit_ueberlauf = 0;  // TIM16 overflows * 65536
volatile uint32_t F2_end_ereignis = 0;
uint32_t F2_end_zeit = 0;
uint32_t F2_start_ereignis = 0;
uint32_t F2_start_zeit = 0;
uint32_t F2_mess_ereignisse = 0;  // events of the latest sample
uint32_t F2_mess_zeit = 0;        // ticks of the latest sample

// Telling a window in which the input stopped from one of a slow input.
// A gap of g input periods moves the fitted line by g periods for every sample
// after it, so the slope is off by up to 1.5 g / N (N the window's events):
// at 11 printed digits (1e-10 to 1e-11) even one missing period is visible for
// any N below 1e10. The test is therefore as tight as a sample's own
// uncertainty allows: a sample (or a run of samples without events) must not
// miss more events than the rate of the last good window predicts for its
// ticks, beyond one event of latching at an arbitrary phase and one of the
// prediction's truncation. A gap of three periods or more is caught; a slow
// input, whose strobes come once per input edge, never misses any.
uint32_t F2_zeit_letztes_ereignis = 0;  // extended tick count of the latest sample with events
uint32_t F2_ereignisrate = 0;           // events per tick of the last good window, times 2^32 (0: unknown)
uint8_t F2_luecke = 0;                // the running window missed events: it is no result
uint8_t F2_verworfen_in_folge = 0;    // windows in a row that were no result
volatile uint32_t F2_verworfene_fenster = 0;  // windows evaluated but no result (diagnostic)

// A single store to BSRR: no read-modify-write of the port's outputs.
static void set_pin(GPIO_TypeDef* GPIOx, uint8_t number, char set)
{
    if (set) {
        GPIOx->BSRR = 1UL << number;
    } else {
        GPIOx->BSRR = 0x10000UL << number;
    }
}

// Millisecond tick of the measurement window and the no-signal timeout.
void init_t6()
{
    static uint8_t init = 0;
    if (init) {
        return;
    }
    init = 1;
    RCC->APB1LENR |= RCC_APB1LENR_TIM6EN;
    __NVIC_EnableIRQ(TIM6_DAC_IRQn);
    __NVIC_SetPriority(TIM6_DAC_IRQn, 15);
    TIM6->PSC = SystemTimerClock / 1000000 - 1;  // 1 MHz count
    TIM6->ARR = 999;                             // update every 1 ms
    TIM6->CR1 = TIM_CR1_CEN;
    TIM6->DIER = TIM_DIER_UIE;
}

// Sampling request every microsecond at the nominal clock, and PB3 as the
// capture's busy pin.
void init_t7()
{
    RCC->APB1LENR |= RCC_APB1LENR_TIM7EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN;
    __NVIC_EnableIRQ(TIM7_IRQn);
    __NVIC_SetPriority(TIM7_IRQn, 10);
    // One request per 480 core cycles: 1 us at 480 MHz. The capture path takes
    // a few hundred cycles per strobe; on a slower core (the internal 64 MHz
    // oscillator when the crystal fails) a 1 us request would leave no time
    // for the millisecond tick and the main loop, and nothing would be shown.
    TIM7->ARR = SystemTimerClock / (SystemCoreClock / 480U) - 1U;  // PSC stays 0
    TIM7->CR1 = TIM_CR1_CEN;
    TIM7->DIER = TIM_DIER_UIE;
    GPIOB->MODER &= ~0xC0UL;
    GPIOB->MODER |= 0x40UL;
}

// Event counter: counts rising edges of PE5 (TI1), latches on PE6 (TI2).
void init_t15()
{
    RCC->APB2ENR |= RCC_APB2ENR_TIM15EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOEEN;
    __NVIC_EnableIRQ(TIM15_IRQn);
    __NVIC_SetPriority(TIM15_IRQn, 4);
    TIM15->CR1 = 0;
    GPIOE->MODER = (GPIOE->MODER & ~0x3C00UL) | 0x2800UL;  // PE5, PE6 alternate function
    GPIOE->AFR[0] |= 0x04400000UL;                        // AF4
    TIM15->CCMR1 = 0x100;  // CC2S = 01: channel 2 captures TI2
    TIM15->CCER = 0x10;    // CC2E, rising edges
    TIM15->SMCR |= 0x50;   // TS = TI1FP1
    TIM15->SMCR |= 0x07;   // SMS = external clock mode 1
    TIM15->DIER |= 0x05;   // UIE, CC2IE
    TIM15->CR1 |= TIM_CR1_CEN;
}

// Tick counter at the timer clock, latched on PB8 (TI1) by the same strobe.
void init_t16()
{
    RCC->APB2ENR |= RCC_APB2ENR_TIM16EN;
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOBEN;
    __NVIC_EnableIRQ(TIM16_IRQn);
    __NVIC_SetPriority(TIM16_IRQn, 4);
    TIM16->CR1 = 0;
    GPIOB->MODER = (GPIOB->MODER & ~0x30000UL) | 0x20000UL;  // PB8 alternate function
    GPIOB->AFR[1] |= 0x1UL;                                 // AF1
    TIM16->CCMR1 = 1;  // CC1S = 01: channel 1 captures TI1
    TIM16->CCER = 1;   // CC1E, rising edge
    TIM16->DIER |= TIM_DIER_UIE;
    TIM16->CR1 |= TIM_CR1_CEN;
}

extern "C" void TIM6_DAC_IRQHandler(void)
{
    if (TIM6->SR & TIM_SR_UIF) {
        TIM6->SR = 0xFFFFFFFEUL;
        // The capture handler may reset the count between this load and store;
        // the exclusive store then fails (exception entry clears the monitor)
        // and the increment is made again on the reset value.
        uint32_t dauer;
        do {
            dauer = __LDREXW(&F2_mess_dauer);
        } while (__STREXW(dauer + 1, &F2_mess_dauer) != 0);
        do {
            dauer = __LDREXW(&F2_ohne_ergebnis);
        } while (__STREXW(dauer + 1, &F2_ohne_ergebnis) != 0);
        __ISB();
    }
}

extern "C" void TIM7_IRQHandler(void)
{
    TIM7->SR = 0;
    set_pin(GPIOC, 0, 1);  // request a strobe
    __ISB();
}

// Per sample, no division: the events the last good window's rate expects in
// the ticks since the last sample with events, against those counted.
static inline void pruefe_luecke(uint32_t ereignisse, uint32_t ende_zeit)
{
    const uint32_t lauf = ende_zeit - F2_zeit_letztes_ereignis;  // modulo 2^32, as every difference
    if (__builtin_expect(ereignisse != 0, 1)) {
        F2_zeit_letztes_ereignis = ende_zeit;
    }
    const uint32_t erwartet = static_cast<uint32_t>((static_cast<uint64_t>(lauf) * F2_ereignisrate) >> 32);
    if (__builtin_expect(erwartet > ereignisse + 2, 0)) {  // the straight path is the sample without a gap
        F2_luecke = 1;
    }
}

// At the end of a window: whether it is a result, and the rate the next
// window's samples are held against.
static bool fenster_ist_ergebnis()
{
    // A window without events or ticks, or one that gives no finite positive
    // frequency, says nothing about the input.
    // With samples left out for want of events, a single point is no fit:
    // its ratio spans from wherever the window began, not from an event.
    const bool ergebnis = F2_luecke == 0 && reg_xi != 0 && reg_yi != 0 && F2_ergebnis > 0.0 &&
                          F2_ergebnis < 1.0e300 && (reg_ohne_ereignis == 0 || reg_n >= 2);
    F2_verworfen_in_folge = ergebnis ? 0 : static_cast<uint8_t>(F2_verworfen_in_folge + 1);
    // The rate comes from good windows, as the fit's slope (ticks per event):
    // unlike the window's totals it does not depend on where the window's
    // first sample began, so even the first window after power-up, whose
    // first sample's counts began at different moments, gives it once it has
    // two samples. After two windows in a row that were no result it is taken
    // from the latest, so that an input that became slower is learnt instead
    // of being taken for gaps for ever.
    const bool vertraut = ergebnis && (reg_n >= 2 || F2_messwert_vorhanden != 0);
    if (reg_xi != 0 && reg_yi != 0 && (vertraut || F2_verworfen_in_folge >= 2)) {
        const double rate = F2_ergebnis / F2_ref_frequenz * 4294967296.0;
        F2_ereignisrate = rate > 0.0 && rate < 4294967295.0 ? static_cast<uint32_t>(rate)
                          : rate > 0.0                      ? 0xFFFFFFFFUL
                                                            : F2_ereignisrate;
    }
    F2_luecke = 0;
    return ergebnis;
}

// The window ends on this sample. Every window is evaluated and cleared; only
// a result is handed over and restarts the no-signal clock. Kept out of line:
// the per-sample path must not pay for the evaluation's registers.
static __attribute__((noinline)) void beende_fenster()
{
    berechne_frequenz();
    if (fenster_ist_ergebnis()) {
        F2_mess_status = FERTIG;
        if (F2_messwert_vorhanden) {
            F2_ohne_ergebnis = 0;  // this one will be printed
        }
    } else {
        F2_verworfene_fenster = F2_verworfene_fenster + 1;
    }
    reg_ereignisse = reg_n;
    F2_mess_dauer = 0;
    loesche_regression();
}

// The capture handler: one strobe is one sample of events and ticks since the
// previous strobe.
extern "C" void TIM15_IRQHandler(void)
{
    // The four register blocks as pointers beside the handler's variables:
    // two paired loads fetch them and they stay in registers, where constant
    // addresses would be fetched from the literal pool again at each use.
    // Never written; "used" keeps them variables the compiler cannot fold
    // back into constants. Taken at the first call: on the host the blocks'
    // addresses are placed at run time.
    static __attribute__((used)) TIM_TypeDef* zeitgeber_15 = TIM15;
    static __attribute__((used)) GPIO_TypeDef* port_b = GPIOB;
    static __attribute__((used)) TIM_TypeDef* zeitgeber_16 = TIM16;
    static __attribute__((used)) GPIO_TypeDef* port_c = GPIOC;
    TIM_TypeDef* const tim15 = zeitgeber_15;
    GPIO_TypeDef* const gpiob = port_b;

    if (tim15->SR & TIM_SR_CC2IF) {
        set_pin(gpiob, 3, 1);
        tim15->SR = 0xFFFFFFFBUL;

        // The extended counts are formed in locals and stored once each: the
        // handler is their only writer. Neighbours in memory are loaded
        // together, so that each pair is one load.
        const uint32_t ueberlauf = F2_ueberlauf;
        const uint32_t zeit_ueberlauf = F2_zeit_ueberlauf;

        uint32_t temp = tim15->CCR2;
        uint32_t ende_ereignis = temp + ueberlauf;
        // Wrapped, but the overflow is not yet counted: a small latched value
        // shows the strobe came after the wrap. The flag is tested first: it
        // is rarely set, the value's half is a coin toss.
        if (__builtin_expect((tim15->SR & TIM_SR_UIF) != 0, 0)) {
            ende_ereignis += temp < 0x8000 ? 0x10000U : 0U;
        }
        F2_end_ereignis = ende_ereignis;

        TIM_TypeDef* const tim16 = zeitgeber_16;
        GPIO_TypeDef* const gpioc = port_c;
        temp = tim16->CCR1;
        uint32_t ende_zeit = temp + zeit_ueberlauf;
        // TIM16's handler has the same priority and cannot have run meanwhile.
        if (__builtin_expect((tim16->SR & TIM_SR_UIF) != 0, 0)) {
            ende_zeit += temp < 0x8000 ? 0x10000U : 0U;
        }

        const uint32_t start_zeit = F2_start_zeit;
        const uint32_t start_ereignis = F2_start_ereignis;
        const uint32_t zeit = ende_zeit - start_zeit;
        const uint32_t ereignisse = ende_ereignis - start_ereignis;
        F2_end_zeit = ende_zeit;
        F2_mess_zeit = zeit;
        F2_start_zeit = ende_zeit;
        F2_start_ereignis = ende_ereignis;

        // The window's length is read here, beside its neighbour in memory,
        // the time of the latest sample with events that the gap check reads.
        const uint32_t messzeit = static_cast<uint32_t>(F2_messzeit);
        pruefe_luecke(ereignisse, ende_zeit);
        // Stored after the gap check, which does not need it: the register
        // stays free there, and the regression's 64-bit values stay paired.
        F2_mess_ereignisse = ereignisse;
        messpunkt(ereignisse, zeit);

        // The millisecond count is tested first: it is due once a window,
        // while the status is MESSEN nearly always. Both stay as they are
        // while this handler runs (their other writers have lower priority).
        if (__builtin_expect(F2_mess_dauer >= messzeit, 0) && F2_mess_status == MESSEN) {
            beende_fenster();
        }

        set_pin(gpioc, 0, 0);  // withdraw the request: the next one makes a new strobe
        set_pin(gpiob, 3, 0);
    }
    if (tim15->SR & TIM_SR_UIF) {
        tim15->SR = 0xFFFFFFFEUL;
        F2_ueberlauf += 0x10000;
    }
    __ISB();
}

extern "C" void TIM16_IRQHandler(void)
{
    if (TIM16->SR & TIM_SR_UIF) {
        TIM16->SR = 0xFFFFFFFEUL;
        F2_zeit_ueberlauf += 0x10000;
    }
    __ISB();
}

// ------------------------------------------------------- measurement cycle
volatile uint8_t F2_messwert_vorhanden = 0;  // 0: the next result is the first since a restart
int32_t F2_timeout = 12000;                  // no-signal limit, ms
uint8_t F2_ohne_quarz = 0;                   // the crystal failed: the internal oscillator is the reference

// One pass of the main loop: set-up on the first call, then print each result
// and report a lost signal. Waits for nothing but the display and serial calls.
void F2_messung(uint8_t init_timer)
{
    static uint8_t init = 0;
    static char s[50];

    if (init_timer) {
        lcd_init();
        init = 0;
        init_t6();
        init_t7();
        init_t15();
        init_t16();
        RCC->AHB4ENR |= RCC_AHB4ENR_GPIOCEN;
        volatile uint32_t tmpreg = RCC->AHB4ENR & RCC_AHB4ENR_GPIOCEN;  // the clock runs before the port is written
        (void)tmpreg;
        GPIOC->MODER &= ~0x3UL;
        GPIOC->MODER |= 0x1UL;  // PC0: sampling request
        GPIOC->OSPEEDR |= 0x3UL;
        // Without the crystal the clock configuration fell back to the
        // internal RC oscillator, a few tenths of a percent off: the results
        // are only as good as that, and the counter says so.
        F2_ohne_quarz = (RCC->CFGR & RCC_CFGR_SWS) != (3U << RCC_CFGR_SWS_Pos) ||
                        (RCC->PLLCKSELR & RCC_PLLCKSELR_PLLSRC) != (2U << RCC_PLLCKSELR_PLLSRC_Pos) ||
                        (RCC->CR & RCC_CR_PLL1RDY) == 0;
        if (F2_ohne_quarz) {
            sende_string("Quarz fehlt");
        }
    }

    if (init == 0) {
        // Restart: the window that is running becomes due at once, and its
        // result, which may span anything, is dropped. The discard flag and
        // the counts come before the status: a strobe in between then either
        // finds the status taken and waits, or ends a window that the status
        // store discards; none can end a short window after the counts were
        // set and have it printed.
        F2_messwert_vorhanden = 0;
        F2_ohne_ergebnis = static_cast<uint32_t>(F2_messzeit);
        // Until a window has given the rate that the samples are held against
        // (after power-up), the dropped window runs for two millisecond ticks
        // (the first may come at once) instead of ending at the next strobe:
        // its fit over a millisecond of samples gives the rate, where a single
        // sample, whose counts began at different moments, would not, and the
        // first printed window would go unchecked.
        F2_mess_dauer = static_cast<uint32_t>(F2_messzeit) - (F2_ereignisrate == 0 ? 2U : 0U);
        F2_mess_status = MESSEN;
        lcd_zeile1(F2_ohne_quarz ? "Hz, Quarz fehlt " : " Frequenz in Hz ");
        lcd_zeile2("  kein Signal   ");
        init = 1;
    }

    if (F2_ohne_ergebnis >= static_cast<uint32_t>(F2_timeout)) {
        // A window that a strobe ends from here on belongs to the lost
        // signal: it is dropped, not printed.
        F2_messwert_vorhanden = 0;
        set_pin(GPIOC, 0, 0);
        sende_string("kein Signal");
        init = 0;  // the next call restarts
    }

    if (F2_mess_status == FERTIG) {
        if (F2_messwert_vorhanden) {
            snprintf(s, sizeof s, "%16.10E", F2_ergebnis);
            lcd_zeile2(s);
            sende_string(s);
        } else {
            F2_messwert_vorhanden = 1;
        }
        F2_mess_status = MESSEN;  // released only after the output is complete
    }
}
