// Declarations shared by the start-up modules.
#pragma once
#include "stm32h7xx_hal.h"

extern uint32_t SystemTimerClock;

void SystemClock_Config(void);
void F2_messung(uint8_t init_timer);
