// Supply configuration of the core domain.
#include "hal_intern.h"

extern "C" HAL_StatusTypeDef HAL_PWREx_ConfigSupply(uint32_t SupplySource)
{
    constexpr uint32_t kSupplyBits = PWR_CR3_LDOEN | PWR_CR3_BYPASS;
    if ((SupplySource & ~kSupplyBits) != 0U) {
        return HAL_ERROR;
    }
    // The supply bits can be written once after power-on; once locked, the
    // request can only be compared with what is in place.
    if ((PWR->CR3 & PWR_CR3_SCUEN) == 0U) {
        return ((PWR->CR3 & kSupplyBits) == SupplySource) ? HAL_OK : HAL_ERROR;
    }
    PWR->CR3 = (PWR->CR3 & ~kSupplyBits) | SupplySource;
    return hal_intern::warte([] { return (PWR->CSR1 & PWR_CSR1_ACTVOSRDY) != 0U; },
                             hal_intern::kSupplyTimeoutMs);
}
