// Test image whose interrupt handler faults: TIM7's update interrupt reads
// from 0x60000000, where nothing is mapped; built as store_fault.elf
// (FAULT_ON_STORE), it stores to a constant in the flash, which is read-only.
// The emulated core must stop it and name the fault, the instruction and the
// handler it happened in.
#include "stm32h7xx.h"

// The firmware's variables that counter-sim reads from an image.
volatile uint8_t F2_mess_status = 0;
double F2_ergebnis = 0.0;
volatile uint32_t reg_ereignisse = 0;
uint32_t reg_n = 0;

#ifdef FAULT_ON_STORE
extern const uint32_t in_flash;
const uint32_t in_flash = 0x5EED;
#endif

extern "C" void TIM7_IRQHandler(void)
{
    TIM7->SR = 0;
#ifdef FAULT_ON_STORE
    *const_cast<volatile uint32_t*>(&in_flash) = reg_n;
#else
    reg_n = *reinterpret_cast<volatile uint32_t*>(0x60000000UL);
#endif
}

int main(void)
{
    // Nothing here uses them: named, so that the linker keeps them.
    asm volatile("" : : "r"(&F2_mess_status), "r"(&F2_ergebnis), "r"(&reg_ereignisse), "r"(&reg_n));
    // 1 ms updates from the 64 MHz kernel clock that reset leaves.
    RCC->APB1LENR |= RCC_APB1LENR_TIM7EN;
    TIM7->PSC = 63;
    TIM7->ARR = 999;
    TIM7->DIER = TIM_DIER_UIE;
    TIM7->CR1 = TIM_CR1_CEN;
    NVIC_EnableIRQ(TIM7_IRQn);
    for (;;) {
        __NOP();
    }
}
