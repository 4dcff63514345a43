// Core exception handlers. Faults stop the program where a debugger finds
// it; nothing in the system raises the others, which return at once.
#include "main.h"
#include "stm32h7xx_it.h"

extern "C" {

void NMI_Handler(void) {}

void HardFault_Handler(void)
{
    for (;;) {
        __NOP();
    }
}

void MemManage_Handler(void)
{
    for (;;) {
        __NOP();
    }
}

void BusFault_Handler(void)
{
    for (;;) {
        __NOP();
    }
}

void UsageFault_Handler(void)
{
    for (;;) {
        __NOP();
    }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
