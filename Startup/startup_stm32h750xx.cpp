// The reset entry: early system set-up, floating-point unit, variables, main.
#include "startup.h"
#include "stm32h7xx.h"

int main(void);

// Entered with the stack pointer from word 0 of the vector table. Nothing here
// uses a variable before initialisiere_variablen, nor the FPU before it is on.
extern "C" void Reset_Handler(void)
{
    SystemInit();

    SCB->CPACR |= 0x00F00000UL;  // CP10 and CP11: full access
    __DSB();
    __ISB();
    __set_FPSCR(0x02000000UL);  // default NaN; no flush to zero; round to nearest

    initialisiere_variablen();
    main();
}
