#include "firmware_entry.h"

#include <cstdint>

extern "C" uint32_t SystemCoreClock;
extern uint32_t SystemTimerClock;
void F2_messung(uint8_t init_timer);

namespace counter {

// The start-up's clock configuration is not part of this loop: the board
// starts as it would leave the clocks, and the clock variables say so.
bool firmware_needs_operating_clocks() { return true; }

void firmware_entry()
{
    SystemCoreClock = 480000000;
    SystemTimerClock = SystemCoreClock >> 1;
    F2_messung(1);
    for (;;) {
        F2_messung(0);
    }
}

}  // namespace counter
