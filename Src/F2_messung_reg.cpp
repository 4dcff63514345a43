// Frequency measurement: synchronous capture of event and tick counts, the
// least-squares estimator over the samples of one measurement window, and the
// measurement cycle of the main loop.
#include <stdio.h>

#include "stm32h7xx_hal.h"

#include "F2_waechter.h"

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
// Ticks of the samples without events since the latest point: they belong
// to the next point's increment, in this window or the next, so that every
// window's coordinates start at a point, an event, and end at one.
uint32_t reg_rest_y = 0;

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
        reg_rest_y += zeit;
        return;
    }
    // Each coordinate and then its sum: fewer values are live at once, and
    // each 64-bit value stays one paired load and store.
    reg_n++;
    reg_xi += ereignisse;
    reg_sum_xi += reg_xi;
    reg_yi += zeit + static_cast<uint64_t>(reg_rest_y);
    reg_rest_y = 0;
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

    if (reg_n == 0) {
        // No sample with an event: no point, and no mean to form.
        F2_ergebnis = 0.0;
        return;
    }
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

// The guard against a miscounted window. A missing or an extra input edge
// shifts every later point of the window by one period, so the fitted slope
// is off by up to 1.5 / N of itself (N the window's events): at 11 printed
// digits one period is visible at any frequency the counter measures.
// Each point's own deviation says little (a quantised tick, a jittered edge,
// a count latched at an arbitrary phase), but a miscount lasts: the points
// after it trace the input's phase one period off. So the samples are taken
// in blocks (64 us, longer only where the points scatter), and each block's
// mean point, from the regression's sums (nothing more per sample), is held
// against the line through the blocks before it: a jump of whole periods is
// a miscount, a block off by a fraction twice in a row a change of rate
// (bewerte_block says why the thresholds are what they are).
//
// The mean points of the latest three blocks that fitted the line, oldest
// first, and their numbers of points. The line runs through the first two:
// a block is held against a line that ends a block before it, so that a
// jump in the block between, which that block shows only in part, cannot
// tilt the line onto the points after the jump. One record
// (F2_waechter.h), so that the variables' RAM below the stack takes no
// padding between them.
waechter F2_waechter = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 0, 0, 0, 0, 0, 0, {1.0f, 1.0f, 1.0f}, 0.0f, 0.0f,
                        0, 0, KEINER, 0, 0, 0, 0, 0};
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

// A block's mean point against the line of the blocks before it. The
// distance is measured in periods along the ticks: a missing edge puts the
// points after it one period late, an extra one a period early, and a free
// strobe's count, quantised to a whole event, the same either way.
enum blockbefund : uint8_t { PASST = 0, SPRUNG = 1, ABSEITS = 2 };

// A count quantised to whole events (a strobe not on an input edge) puts
// the points within a band one period wide about the window's own line; as
// the strobes' phase slides against the input's, the points ramp across
// the band and jump back by one period where they leave it, which the
// local line takes for a jump. Such a jump starts at the band's edge and
// goes across the line; a miscount leaves from wherever the points are,
// and a miscount that happens to start at the edge cannot be told from the
// quantisation. Whether the line before the jump stood at least 0.3 period
// off the window's fit so far, and the jump takes it to the other side.
static bool quantisierungssprung(double vorhersage, double mx, double ganz)
{
    if (reg_n < 16U) {
        return false;
    }
    const double n = static_cast<double>(reg_n);
    const double xq = zu_double(reg_sum_xi) / n;
    const double yq = zu_double(reg_sum_yi) / n;
    const double d = reg_sum_xi2 - n * (xq * xq);
    const double s = (reg_sum_xiyi - n * (xq * yq)) / d;
    if (!(d > 0.0 && s > 0.0)) {
        return false;
    }
    const double vorher = (vorhersage - (yq + s * (mx - xq))) / s;
    const double nachher = vorher + ganz;
    return (ganz == 1.0 || ganz == -1.0) && vorher * ganz < 0.0 && (vorher > 0.3 || vorher < -0.3) &&
           nachher < 0.75 && nachher > -0.75;
}

static blockbefund bewerte_block(double mx, double my, uint32_t punkte, bool als_anker, double davor)
{
    if (F2_waechter.neu_lernen) {
        F2_waechter.neu_lernen = 0;
        F2_waechter.anker_anzahl = 0;
        F2_waechter.streuung = 0.0f;
        F2_waechter.streuung_anzahl = 0;
        F2_waechter.verdacht = KEINER;
        F2_waechter.linie_bestaetigt = 0;
    }
    // The line runs through the two blocks before the latest one, or, where
    // the latest one is a single point (which no jump can split), through
    // the latest two.
    const uint8_t anzahl = F2_waechter.anker_anzahl;
    const bool einzeln = anzahl >= 2 && F2_waechter.anker_n[anzahl - 1] == 1.0f;
    if (anzahl == 3 || (anzahl == 2 && einzeln)) {
        const int i = einzeln ? anzahl - 2 : 0;
        const double dx = F2_waechter.anker_x[i + 1] - F2_waechter.anker_x[i];
        const double steigung = (F2_waechter.anker_y[i + 1] - F2_waechter.anker_y[i]) / dx;
        const double vorhersage = F2_waechter.anker_y[i + 1] + steigung * (mx - F2_waechter.anker_x[i + 1]);
        const double abweichung = (my - vorhersage) / steigung;
        // The distance scatters by the points' scatter over their number,
        // the block's own and, carried along the line, its anchors': its
        // variance in units of one point's. Six times its root, or half a
        // period where that is more, divides a jump from the scatter; but
        // never more than three quarters of a period, so that a jump of one
        // stays caught. (The scatter is learnt from blocks that fit, and
        // jumps as frequent as blocks would otherwise widen it until they
        // fitted; where the points truly scatter that much, a window is
        // refused now and then instead.)
        const double r = (mx - F2_waechter.anker_x[i + 1]) / dx;
        const double anteil =
            1.0 / static_cast<double>(punkte) + (1.0 + r) * (1.0 + r) / static_cast<double>(F2_waechter.anker_n[i + 1]) +
            r * r / static_cast<double>(F2_waechter.anker_n[i]);
        const double sechsfach = 36.0 * static_cast<double>(F2_waechter.streuung) * anteil;
        const double grenze = sechsfach < 0.25 ? 0.25 : sechsfach > 0.5625 ? 0.5625 : sechsfach;
        const double quadrat = abweichung * abweichung;
        // Also false for a NaN, and for a line that does not rise.
        if (quadrat < grenze && steigung > 0.0) {
            // A running mean, over the last 64 blocks once there are as many.
            if (F2_waechter.streuung_anzahl < 64U) {
                F2_waechter.streuung_anzahl++;
            }
            const double streuung = static_cast<double>(F2_waechter.streuung);
            F2_waechter.streuung = static_cast<float>(streuung + (quadrat / anteil - streuung) / static_cast<double>(F2_waechter.streuung_anzahl));
            F2_waechter.fenster_ungeprueft = 0;
            F2_waechter.verdacht = KEINER;
            F2_waechter.linie_bestaetigt = 1;
            if (als_anker) {
                if (anzahl == 3) {
                    for (int k = 0; k < 2; k++) {
                        F2_waechter.anker_x[k] = F2_waechter.anker_x[k + 1];
                        F2_waechter.anker_y[k] = F2_waechter.anker_y[k + 1];
                        F2_waechter.anker_n[k] = F2_waechter.anker_n[k + 1];
                    }
                }
                const int neu = anzahl == 3 ? 2 : anzahl;
                F2_waechter.anker_x[neu] = mx;
                F2_waechter.anker_y[neu] = my;
                F2_waechter.anker_n[neu] = static_cast<float>(punkte);
                F2_waechter.anker_anzahl = static_cast<uint8_t>(neu + 1);
            }
            // Blocks of 64 us, longer only where the points scatter too much
            // for a block to show a jump of one period: doubled while six
            // times the scatter of a block of the points such a length
            // holds (about 14 / n point variances, the line's share with
            // it) exceeds half a period, n < 2016 times a point's variance.
            // Short blocks show every jump by itself, where several in a
            // long one would pass for a change of rate. And no longer than
            // a sweep of 10 % a second lets the line predict within a tenth
            // of a period: the line ends a block before the block it
            // predicts, which a steady change of rate puts 0.3 f' T^2
            // periods off the line (f' = 0.1 f per second), so f T^2 <= 1/4;
            // in ticks 4 T^2 <= slope * clock. A block grows to at most
            // twice the last, so that the line it is held against is never
            // extrapolated far beyond its anchors.
            uint32_t ticks = SystemTimerClock / 15625U;
            const double takt = steigung * static_cast<double>(SystemTimerClock);
            const double dichte = static_cast<double>(punkte) / static_cast<double>(F2_waechter.block_ticks);
            const double genug = 2016.0 * static_cast<double>(F2_waechter.streuung);
            while (ticks < SystemTimerClock / 4U && ticks <= F2_waechter.block_ticks &&
                   dichte * static_cast<double>(ticks) < genug &&
                   4.0 * static_cast<double>(ticks) * static_cast<double>(ticks) <= takt) {
                ticks *= 2U;
            }
            F2_waechter.block_ticks = ticks;
            return PASST;
        }
        // A whole number of periods off is a miscount: the input goes on at
        // its rate, the line moves by that many periods, and the block
        // before, which may hold part of the jump, is dropped. What it does
        // to the window's fit is summed up at the window's end. Otherwise
        // the block is left out; a second block in a row that is off, after
        // either, means the rate changed: the window is no result and the
        // line starts anew.
        // (Rounded through 32 bits, one instruction on the FPU; a jump beyond
        // 2^31 periods, more than 12 s at the counter's top frequency, is
        // treated as no whole number.)
        const double ganz = abweichung > -2.0e9 && abweichung < 2.0e9
                                ? static_cast<double>(static_cast<int32_t>(abweichung + (abweichung < 0.0 ? -0.5 : 0.5)))
                                : 0.0;
        const double rest = abweichung - ganz;
        const bool ganzzahlig = ganz != 0.0 && rest < 0.25 && rest > -0.25 && steigung > 0.0;
        bool quantisiert = false;
        if (!F2_waechter.linie_bestaetigt) {
            // A line that no block has confirmed yet may itself span the
            // jump: the oldest block goes, and the latest takes its turn.
            F2_waechter.fenster_fehler = 1;
            for (int k = 0; k + 1 < anzahl; k++) {
                F2_waechter.anker_x[k] = F2_waechter.anker_x[k + 1];
                F2_waechter.anker_y[k] = F2_waechter.anker_y[k + 1];
                F2_waechter.anker_n[k] = F2_waechter.anker_n[k + 1];
            }
            F2_waechter.anker_anzahl = static_cast<uint8_t>(anzahl - 1);
        } else if (ganzzahlig && (F2_waechter.verdacht == KEINER ||
                                  (F2_waechter.verdacht == ABSEITS_EINMAL &&
                                   (quantisiert = quantisierungssprung(vorhersage, mx, ganz))))) {
            // (A quantised count's jump back may take two blocks, the first
            // of them off by a fraction.)
            F2_waechter.anker_y[i] += ganz * steigung;
            F2_waechter.anker_y[i + 1] += ganz * steigung;
            F2_waechter.anker_x[0] = F2_waechter.anker_x[i];
            F2_waechter.anker_y[0] = F2_waechter.anker_y[i];
            F2_waechter.anker_n[0] = F2_waechter.anker_n[i];
            F2_waechter.anker_x[1] = F2_waechter.anker_x[i + 1];
            F2_waechter.anker_y[1] = F2_waechter.anker_y[i + 1];
            F2_waechter.anker_n[1] = F2_waechter.anker_n[i + 1];
            F2_waechter.anker_anzahl = 2;
            F2_waechter.verdacht = VERSCHOBEN;  // the next block must fit the moved line
            if (!quantisiert && !quantisierungssprung(vorhersage, mx, ganz)) {
                F2_waechter.spruenge++;
                const double p = davor < 0.0 ? 0.0 : davor > 1.0 ? 1.0 : davor;
                F2_waechter.kippung += static_cast<float>(ganz * p * (1.0 - p));
            }
            if (als_anker) {
                F2_waechter.anker_x[2] = mx;
                F2_waechter.anker_y[2] = my;
                F2_waechter.anker_n[2] = static_cast<float>(punkte);
                F2_waechter.anker_anzahl = 3;
            }
            return SPRUNG;
        } else if (F2_waechter.verdacht == KEINER) {
            // One block off by a fraction, between blocks that fit, tilts the
            // fit by no more than its own few points do: the window stays a
            // result unless the next block is off as well (or none comes
            // before the window ends). Such a block teaches the scatter's
            // mean nothing: misses as frequent as blocks would otherwise
            // widen the threshold until they passed.
            F2_waechter.verdacht = ABSEITS_EINMAL;
            return ABSEITS;
        } else {
            F2_waechter.fenster_fehler = 1;
            F2_waechter.anker_anzahl = 0;
            F2_waechter.verdacht = KEINER;
            F2_waechter.linie_bestaetigt = 0;
        }
    }
    if (als_anker) {
        F2_waechter.anker_x[F2_waechter.anker_anzahl] = mx;
        F2_waechter.anker_y[F2_waechter.anker_anzahl] = my;
        F2_waechter.anker_n[F2_waechter.anker_anzahl] = static_cast<float>(punkte);
        F2_waechter.anker_anzahl++;
    }
    if (F2_waechter.anker_anzahl < 2 || (F2_waechter.anker_anzahl == 2 && F2_waechter.anker_n[1] != 1.0f)) {
        F2_waechter.fenster_ungeprueft = 1;  // the line is being learnt: nothing tested it yet
    }
    return ABSEITS;
}

// The running block ends at this sample: its mean point from the growth of
// the regression's sums, in the window's coordinates, which the line moves
// along with at each window's end. Out of
// line: the per-sample path only compares the block's ticks.
static __attribute__((noinline)) void pruefe_block(uint32_t ende_zeit, bool als_anker, bool pruefen = true)
{
    F2_waechter.block_start_zeit = ende_zeit;
    const uint32_t n = reg_n - F2_waechter.block_n0;
    // A jump that leaves a block's mean within a quarter period of a whole
    // number of periods lies among its first quarter of points: where the
    // block began, as near as it matters for what the jump does to the fit,
    // as the fraction of the window's time before it.
    const double davor = static_cast<double>(F2_waechter.block_dauer0) / static_cast<double>(F2_messzeit);
    F2_waechter.block_dauer0 = F2_mess_dauer;
    if (n == 0 || !pruefen) {
        F2_waechter.block_n0 = reg_n;
        F2_waechter.block_sx0 = reg_sum_xi;
        F2_waechter.block_sy0 = reg_sum_yi;
        return;  // only samples without events: time, but no point
    }
    const double punkte = static_cast<double>(n);
    const double mx = zu_double(reg_sum_xi - F2_waechter.block_sx0) / punkte;
    const double my = zu_double(reg_sum_yi - F2_waechter.block_sy0) / punkte;
    F2_waechter.block_n0 = reg_n;
    F2_waechter.block_sx0 = reg_sum_xi;
    F2_waechter.block_sy0 = reg_sum_yi;
    bewerte_block(mx, my, n, als_anker, davor);
}

// The window ends on this sample. Every window is evaluated and cleared; a
// result is handed over, and so is the first window after a restart whatever
// it holds, since that one is dropped unprinted. Kept out of line: the
// per-sample path must not pay for the evaluation's registers.
static __attribute__((noinline)) void beende_fenster()
{
    // The block the window ends in is tested, but where it is shorter than
    // half a block its mean is too rough to carry the line on.
    // A jump within the window's last block moves only the points after it,
    // which no later block of this window shows: the window's last point,
    // which comes after any such jump, is held against the line by itself,
    // before that block can join the line.
    // (A last block of one point is that test already.) Where the last point
    // jumped, the block holds the jump and some points before it: it is
    // neither tested nor taken into the line.
    bool sprung = false;
    const double gesamt = static_cast<double>(reg_xi);
    if (reg_n - F2_waechter.block_n0 > 1) {
        sprung = bewerte_block(gesamt, static_cast<double>(reg_yi), 1, false,
                               1.0 - 1.0 / static_cast<double>(reg_n)) != PASST;
    }
    pruefe_block(F2_end_zeit, F2_end_zeit - F2_waechter.block_start_zeit >= F2_waechter.block_ticks / 2U, !sprung);
    bool ergebnis = false;
    if (reg_n != 0) {
        berechne_frequenz();
        // A window without events or ticks, or one that gives no finite
        // positive frequency, says nothing about the input.
        // Nor does one whose input stopped before its end: more than two of
        // its periods, and a few microseconds of strobes, after its last event.
        const bool verstummt = static_cast<double>(reg_rest_y) * static_cast<double>(reg_xi) >
                               2.0 * static_cast<double>(reg_yi) +
                                   static_cast<double>(SystemTimerClock / 250000U) * static_cast<double>(reg_xi);
        // A jump of k periods after the fraction p of the window's X events
        // moves the points after it and so the fitted slope by 6 k p (1 - p)
        // / X of itself: the sum of that over the window's jumps must stay
        // below 1e-11, a tenth to one unit of the printed last digit. Near
        // the window's ends a jump tilts the fit little, and a free strobe
        // whose phase sits on an input edge, counting it in one block and not
        // the next, jumps there and back.
        const double kippung =
            6.0 * static_cast<double>(F2_waechter.kippung) / gesamt;
        // A window of one point is no fit but the ratio from its origin: any
        // jump in it counts in full.
        ergebnis = F2_waechter.fenster_fehler == 0 && F2_waechter.fenster_ungeprueft == 0 && F2_waechter.verdacht != ABSEITS_EINMAL &&
                   reg_xi != 0 && reg_yi != 0 &&
                   F2_ergebnis > 0.0 && F2_ergebnis < 1.0e300 && !verstummt && kippung < 1e-11 &&
                   kippung > -1e-11 && (reg_n >= 2 || F2_waechter.spruenge == 0);
    }
    if (ergebnis || F2_messwert_vorhanden == 0) {
        F2_mess_status = FERTIG;
        F2_ohne_ergebnis = 0;
    }
    if (!ergebnis) {
        F2_verworfene_fenster = F2_verworfene_fenster + 1;
    }
    F2_waechter.fenster_fehler = 0;
    F2_waechter.kippung = 0.0f;
    F2_waechter.spruenge = 0;
    reg_ereignisse = reg_n;
    F2_mess_dauer = 0;
    // The line's coordinates move to the next window's origin, this one's
    // last point.
    for (int i = 0; i < 3; i++) {
        F2_waechter.anker_x[i] -= static_cast<double>(reg_xi);
        F2_waechter.anker_y[i] -= static_cast<double>(reg_yi);
    }
    F2_waechter.block_n0 = 0;
    F2_waechter.block_sx0 = 0;
    F2_waechter.block_sy0 = 0;
    F2_waechter.block_dauer0 = 0;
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

        const uint32_t messzeit = static_cast<uint32_t>(F2_messzeit);
        F2_mess_ereignisse = ereignisse;
        messpunkt(ereignisse, zeit);
        // The millisecond count is tested first: it is due once a window,
        // while the status is MESSEN nearly always. Both stay as they are
        // while this handler runs (their other writers have lower priority).
        // A window's end tests its last block itself.
        if (__builtin_expect(F2_mess_dauer >= messzeit, 0) && F2_mess_status == MESSEN) {
            beende_fenster();
        } else if (__builtin_expect(ende_zeit - F2_waechter.block_start_zeit >= F2_waechter.block_ticks, 0)) {
            pruefe_block(ende_zeit, true);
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
        F2_waechter.block_ticks = SystemTimerClock / 15625U;  // the guard's blocks: 64 us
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
        F2_mess_dauer = static_cast<uint32_t>(F2_messzeit);
        F2_waechter.neu_lernen = 1;  // the input may be another one: the guard learns its line anew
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
