// The reset path.
#pragma once

extern "C" {
void Reset_Handler(void);
}

// Clears the zero-initialised variables, then gives the initialised ones their
// start values from flash.
void initialisiere_variablen(void);
