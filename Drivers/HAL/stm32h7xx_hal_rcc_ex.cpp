// Peripheral clock items: only the timer prescaler selection.
#include "hal_intern.h"

namespace {
constexpr uint32_t kTimerItem = 1UL << 30;
}

extern "C" HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit)
{
    if (PeriphClkInit == nullptr || (PeriphClkInit->PeriphClockSelection & ~kTimerItem) != 0U) {
        return HAL_ERROR;  // an item this library does not offer: nothing is changed
    }
    if ((PeriphClkInit->PeriphClockSelection & kTimerItem) != 0U) {
        RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_TIMPRE) | (PeriphClkInit->TIMPresSelection & RCC_CFGR_TIMPRE);
    }
    return HAL_OK;
}
