// Start-up and main loop.
#include "main.h"

// Kernel clock of all timers, Hz: set once at start-up from the core clock.
uint32_t SystemTimerClock = 0;
