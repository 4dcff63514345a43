// Host back-end: the hooks that -finstrument-functions calls at the entry
// and exit of every firmware function. The build puts this file in front of
// each firmware source, so that the compiler inlines them: an entry inside a
// handler is then one add to the core's owed cycles, and the exit hook is
// nothing at all. Every other entry (thread mode, a point hook) goes to the
// core's full path, which also notices a main loop that only polls RAM.
#pragma once

#include "call_charge.h"

namespace host_port {
void function_entered(void* function);
}

extern "C" {
__attribute__((no_instrument_function, always_inline)) inline void __cyg_profile_func_enter(void* function, void*)
{
    if (unsigned* owed = sim::call_charge.owed) {
        *owed += *sim::call_charge.cycles;
    } else {
        host_port::function_entered(function);
    }
}
__attribute__((no_instrument_function, always_inline)) inline void __cyg_profile_func_exit(void*, void*) {}
}
