// The variables' start-up on the device: the linker script places the
// zero-initialised ones in [_bss_start, _bss_end) and the start values of the
// initialised ones [_data_start, _data_end) at _data_load in flash.
#include <stdint.h>

#include "startup.h"

extern "C" {
extern uint32_t _data_load;
extern uint32_t _data_start;
extern uint32_t _data_end;
extern uint32_t _bss_start;
extern uint32_t _bss_end;
}

// Word by word through volatile pointers: the compiler must not turn the
// loops into library calls, which would run before their own variables exist.
void initialisiere_variablen(void)
{
    for (volatile uint32_t* p = &_bss_start; p < &_bss_end; ++p) {
        *p = 0;
    }
    const volatile uint32_t* from = &_data_load;
    for (volatile uint32_t* p = &_data_start; p < &_data_end; ++p) {
        *p = *from++;
    }
}
