#include "firmware_entry.h"

extern "C" void Reset_Handler(void);

namespace counter {

// The board starts from reset; the firmware configures its own clocks.
bool firmware_needs_operating_clocks() { return false; }

// The reset path of the device: SystemInit, the FPU, the variables (already
// in place on the host), then main, which never returns.
void firmware_entry() { Reset_Handler(); }

}  // namespace counter
