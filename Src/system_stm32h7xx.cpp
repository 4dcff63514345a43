// Early system initialisation and the system clock variables.
#include "stm32h7xx.h"

extern "C" {

uint32_t SystemCoreClock = 64000000;
uint32_t SystemD2Clock = 64000000;
// Core and AHB prescaler codes 8..15 divide by 2, 4, 8, 16, 64, 128, 256 and
// 512; codes 0..7 do not divide.
const uint8_t D1CorePrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};

// Runs before the variables are initialised: it uses none of them.
void SystemInit(void)
{
    SCB->CPACR |= 0x00F00000UL;  // CP10 and CP11: full access to the FPU

    // The reset clock: the internal 64 MHz oscillator, nothing else running.
    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR = 0x00000000;
    RCC->CR &= 0xEAF6ED7FU;  // CSION, CSIKERON, HSI48ON, HSEON, HSECSSON, PLL1ON, PLL2ON, PLL3ON off
    RCC->D1CFGR = 0x00000000;
    RCC->D2CFGR = 0x00000000;
    RCC->D3CFGR = 0x00000000;
    RCC->PLLCKSELR = 0x00000000;
    RCC->PLLCFGR = 0x00000000;
    RCC->PLL1DIVR = 0x00000000;
    RCC->PLL1FRACR = 0x00000000;
    RCC->PLL2DIVR = 0x00000000;
    RCC->PLL2FRACR = 0x00000000;
    RCC->PLL3DIVR = 0x00000000;
    RCC->PLL3FRACR = 0x00000000;
    RCC->CR &= ~static_cast<uint32_t>(RCC_CR_HSEBYP);  // only now: the bypass is writable with HSE stopped
    RCC->CIER = 0x00000000;

    // Silicon before revision V needs the read-issuing override of the AXI SRAM target.
    if ((DBGMCU->IDCODE & 0xFFFF0000U) < 0x20000000U) {
        *DEVICE_BLOCK(REG32, AXI_TARG7_FN_MOD_ADDRESS) = 0x00000001U;
    }

    SCB->VTOR = 0x08000000UL;  // the vector table at the start of flash
}

}  // extern "C"
