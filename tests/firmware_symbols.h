// What the tests see of the firmware: its modules have no headers of their
// own (they are linked by name, as on the device), so the tests declare here
// the globals and functions they drive and inspect.
#pragma once
#include <cstdint>

extern uint32_t SystemTimerClock;
extern "C" uint32_t SystemCoreClock;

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

// Synchronous capture and time base
enum ablauf { MESSEN = 0, FERTIG = 1 };
extern volatile uint8_t F2_mess_status;
extern volatile uint32_t F2_mess_dauer;
extern int32_t F2_messzeit;
extern uint32_t F2_ueberlauf, F2_zeit_ueberlauf;
extern volatile uint32_t F2_end_ereignis;
extern uint32_t F2_end_zeit, F2_start_ereignis, F2_start_zeit, F2_mess_ereignisse, F2_mess_zeit;
void init_t6();
void init_t7();
void init_t15();
void init_t16();
extern "C" void TIM6_DAC_IRQHandler(void);
extern "C" void TIM7_IRQHandler(void);
extern "C" void TIM15_IRQHandler(void);
extern "C" void TIM16_IRQHandler(void);
