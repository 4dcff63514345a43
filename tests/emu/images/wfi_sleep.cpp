// Test image that sleeps in WFI between interrupts: TIM7's update every
// millisecond wakes it. The handler counts the updates, the thread the
// wake-ups that followed them.
#include "stm32h7xx.h"

extern "C" {

volatile uint32_t updates, wakeups;

void TIM7_IRQHandler(void)
{
    TIM7->SR = 0;
    updates = updates + 1;
}

}  // extern "C"

int main(void)
{
    // 1 ms updates from the 64 MHz kernel clock that reset leaves.
    RCC->APB1LENR |= RCC_APB1LENR_TIM7EN;
    TIM7->PSC = 63;
    TIM7->ARR = 999;
    TIM7->DIER = TIM_DIER_UIE;
    TIM7->CR1 = TIM_CR1_CEN;
    NVIC_EnableIRQ(TIM7_IRQn);
    for (;;) {
        asm volatile("wfi" ::: "memory");
        wakeups = wakeups + 1;
    }
}
