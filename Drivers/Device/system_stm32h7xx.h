// System clock variables and the early system initialisation.
#pragma once
#include <stdint.h>

extern "C" {
extern uint32_t SystemCoreClock;          // CPU clock, Hz
extern uint32_t SystemD2Clock;            // AHB clock of the reset configuration, Hz
extern const uint8_t D1CorePrescTable[16];  // prescaler code -> right shift
void SystemInit(void);
}
