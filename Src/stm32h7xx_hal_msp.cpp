// The library's set-up callback: the clocks the system's own set-up needs.
#include "main.h"

extern "C" void HAL_MspInit(void)
{
    // SYSCFG carries the overdrive bit that SystemClock_Config sets.
    RCC->APB4ENR |= RCC_APB4ENR_SYSCFGEN;
    volatile uint32_t tmpreg = RCC->APB4ENR & RCC_APB4ENR_SYSCFGEN;  // the clock runs before the next access
    (void)tmpreg;
}
