// On the host the program loader has already given every variable its start
// value; the reset path has nothing left to do for them.
#include "startup.h"

void initialisiere_variablen(void) {}
