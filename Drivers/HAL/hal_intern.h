// Shared by the library's own modules; not part of what the firmware calls.
#pragma once
#include "stm32h7xx_hal.h"

namespace hal_intern {

constexpr uint32_t kSupplyTimeoutMs = 1000;       // ACTVOSRDY after a supply change
constexpr uint32_t kPllTimeoutMs = 2;             // PLL1 lock or stop
constexpr uint32_t kClockSwitchTimeoutMs = 5000;  // SWS following SW

// Polls `ready` until it holds or more than `timeout_ms` ticks of uwTick
// have passed.
template <class Ready>
HAL_StatusTypeDef warte(Ready ready, uint32_t timeout_ms)
{
    const uint32_t start = HAL_GetTick();
    while (!ready()) {
        if ((HAL_GetTick() - start) > timeout_ms) {
            return HAL_TIMEOUT;
        }
    }
    return HAL_OK;
}

// Arms the SysTick for 1 ms from SystemCoreClock at `priority`.
HAL_StatusTypeDef init_tick(uint32_t priority);
// The system clock in Hz, from the switch status and the PLL1 registers.
uint32_t sysclk_hz();

}  // namespace hal_intern
