// Frequency measurement: the least-squares estimator over the synchronous
// samples of one measurement window.
#include "stm32h7xx_hal.h"

extern uint32_t SystemTimerClock;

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

int32_t F2_ref_offset = 0;            // calibration offset of the timer clock, Hz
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

// Runs for every sample inside the capture interrupt: no division, no branch.
void addiere_messpunkt(uint32_t ereignisse, uint32_t zeit)
{
    reg_n++;
    reg_xi += ereignisse;
    reg_yi += zeit;
    reg_sum_xi += reg_xi;
    reg_sum_yi += reg_yi;
    // The products are formed exactly in integers and rounded once.
    reg_sum_xiyi += static_cast<double>(reg_xi * reg_yi);
    reg_sum_xi2 += static_cast<double>(reg_xi * reg_xi);
}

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
