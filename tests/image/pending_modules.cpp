// TEMPORARY, linked into the image of this branch only: stands in for the
// modules that are not on this branch yet, so that the image links and its
// tests run (the vector table has no defaults for the system's five handlers).
// Delete it, and its line in cmake/target.cmake, once Src/ defines F2_messung
// (measurement cycle), USART3_IRQHandler (serial port) and the four timer
// handlers. Its definitions are weak: the real ones take their place even
// before then, and --gc-sections drops a placeholder that lost.
#include <stdint.h>

__attribute__((weak)) void F2_messung(uint8_t)
{
    for (;;) {
    }
}

extern "C" {
#define PENDING_HANDLER(name)             \
    __attribute__((weak)) void name(void) \
    {                                     \
        for (;;) {                        \
        }                                 \
    }
PENDING_HANDLER(USART3_IRQHandler)
PENDING_HANDLER(TIM6_DAC_IRQHandler)
PENDING_HANDLER(TIM7_IRQHandler)
PENDING_HANDLER(TIM15_IRQHandler)
PENDING_HANDLER(TIM16_IRQHandler)
#undef PENDING_HANDLER
}
