// Declarations shared by the start-up modules.
#pragma once
#include "stm32h7xx_hal.h"

extern uint32_t SystemTimerClock;
