// Library start-up and the millisecond tick.
#include "hal_intern.h"

extern "C" {

volatile uint32_t uwTick = 0;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_1KHZ;
uint32_t uwTickPrio = 1UL << __NVIC_PRIO_BITS;  // no valid priority yet

static_assert(PREEMPTION_PRIORITY_BITS <= __NVIC_PRIO_BITS, "more pre-emption bits than the core has");

HAL_StatusTypeDef HAL_Init(void)
{
    // PRIGROUP = 7 - n gives n pre-emption bits at the top of the priority byte.
    __NVIC_SetPriorityGrouping(7UL - PREEMPTION_PRIORITY_BITS);

    const uint32_t d1cfgr = RCC->D1CFGR;
    const uint32_t core = hal_intern::sysclk_hz() >>
                          (D1CorePrescTable[(d1cfgr & RCC_D1CFGR_D1CPRE) >> RCC_D1CFGR_D1CPRE_Pos] & 0x1FU);
    SystemD2Clock = core >> (D1CorePrescTable[(d1cfgr & RCC_D1CFGR_HPRE) >> RCC_D1CFGR_HPRE_Pos] & 0x1FU);
    SystemCoreClock = core;

    if (hal_intern::init_tick(TICK_INT_PRIORITY) != HAL_OK) {
        return HAL_ERROR;
    }
    HAL_MspInit();
    return HAL_OK;
}

void HAL_IncTick(void) { uwTick += static_cast<uint32_t>(uwTickFreq); }

uint32_t HAL_GetTick(void) { return uwTick; }

}  // extern "C"

HAL_StatusTypeDef hal_intern::init_tick(uint32_t priority)
{
    const uint32_t ticks = SystemCoreClock / (1000UL / static_cast<uint32_t>(uwTickFreq));
    if (priority >= (1UL << __NVIC_PRIO_BITS) || ticks == 0U || (ticks - 1UL) > SysTick_LOAD_RELOAD_Msk) {
        return HAL_ERROR;
    }
    // The priority first: a tick never runs at another priority than uwTickPrio.
    __NVIC_SetPriority(SysTick_IRQn, priority);
    uwTickPrio = priority;
    SysTick->LOAD = ticks - 1UL;
    SysTick->VAL = 0UL;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return HAL_OK;
}
