// How the simulated counter starts the firmware's thread mode.
#pragma once

namespace counter {

// Whether the board starts with its clocks already configured.
bool firmware_needs_operating_clocks();
// The firmware's thread mode: it never returns.
void firmware_entry();

}  // namespace counter
