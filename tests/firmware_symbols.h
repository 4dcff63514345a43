// What the tests see of the firmware: its modules have no headers of their
// own (they are linked by name, as on the device), so the tests declare here
// the globals and functions they drive and inspect.
#pragma once
#include <cstdint>

extern uint32_t SystemTimerClock;

// Least-squares estimator
extern uint32_t reg_n;
extern uint64_t reg_xi, reg_yi, reg_sum_xi, reg_sum_yi;
extern double reg_sum_xiyi, reg_sum_xi2, reg_xq, reg_yq;
extern volatile uint32_t reg_ereignisse;
extern int32_t F2_ref_offset;
extern double F2_ref_frequenz, F2_ergebnis;
void loesche_regression();
void addiere_messpunkt(uint32_t ereignisse, uint32_t zeit);
void berechne_frequenz();
