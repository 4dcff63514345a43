// Oscillators, PLL1 and the bus clocks.
#include "hal_intern.h"

namespace {

constexpr uint32_t kOscHse = 0x01;
constexpr uint32_t kPllOff = 1, kPllOn = 2;
constexpr uint32_t kPllSourceMask = RCC_PLLCKSELR_PLLSRC;

constexpr uint32_t kClockSys = 0x01, kClockAhb = 0x02, kClockApb3 = 0x04, kClockApb1 = 0x08,
                   kClockApb2 = 0x10, kClockApb4 = 0x20;
constexpr uint32_t kSourceHsi = 0, kSourceCsi = 1, kSourceHse = 2, kSourcePll1 = 3;

uint32_t system_source() { return (RCC->CFGR & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos; }

bool hse_feeds_system()
{
    const uint32_t sws = system_source();
    return sws == kSourceHse ||
           (sws == kSourcePll1 && (RCC->PLLCKSELR & kPllSourceMask) == kSourceHse);
}

bool source_ready(uint32_t source)
{
    const uint32_t cr = RCC->CR;
    switch (source) {
    case kSourceHsi: return (cr & RCC_CR_HSIRDY) != 0U;
    case kSourceCsi: return (cr & RCC_CR_CSIRDY) != 0U;
    case kSourceHse: return (cr & RCC_CR_HSERDY) != 0U;
    case kSourcePll1: return (cr & RCC_CR_PLL1RDY) != 0U;
    default: return false;
    }
}

HAL_StatusTypeDef configure_hse(uint32_t state)
{
    constexpr uint32_t kHseBits = RCC_CR_HSEON | RCC_CR_HSEBYP;
    if ((state & ~kHseBits) != 0U) {
        return HAL_ERROR;
    }
    if (hse_feeds_system()) {
        // The running clock cannot be stopped or changed under the core.
        return ((RCC->CR & kHseBits) == state) ? HAL_OK : HAL_ERROR;
    }
    if ((RCC->CR & kHseBits) != state) {
        // The bypass may be changed only while the oscillator is stopped.
        if ((RCC->CR & RCC_CR_HSEON) != 0U) {
            RCC->CR &= ~static_cast<uint32_t>(RCC_CR_HSEON);
            if (hal_intern::warte([] { return (RCC->CR & RCC_CR_HSERDY) == 0U; }, HSE_STARTUP_TIMEOUT) != HAL_OK) {
                return HAL_TIMEOUT;
            }
        }
        if ((state & RCC_CR_HSEBYP) != (RCC->CR & RCC_CR_HSEBYP)) {
            RCC->CR = (RCC->CR & ~RCC_CR_HSEBYP) | (state & RCC_CR_HSEBYP);
        }
        if ((state & RCC_CR_HSEON) != 0U) {
            RCC->CR |= RCC_CR_HSEON;
        }
    }
    if ((state & RCC_CR_HSEON) == 0U) {
        return HAL_OK;
    }
    return hal_intern::warte([] { return (RCC->CR & RCC_CR_HSERDY) != 0U; }, HSE_STARTUP_TIMEOUT);
}

HAL_StatusTypeDef stop_pll1()
{
    RCC->CR &= ~static_cast<uint32_t>(RCC_CR_PLL1ON);
    return hal_intern::warte([] { return (RCC->CR & RCC_CR_PLL1RDY) == 0U; }, hal_intern::kPllTimeoutMs);
}

bool pll1_request_valid(const RCC_PLLInitTypeDef& pll)
{
    const auto in = [](uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; };
    return pll.PLLSource <= kSourceHse && in(pll.PLLM, 1, 63) && in(pll.PLLN, 4, 512) &&
           in(pll.PLLP, 1, 128) && in(pll.PLLQ, 1, 128) && in(pll.PLLR, 1, 128) &&
           (pll.PLLRGE & ~RCC_PLLCFGR_PLL1RGE) == 0U && (pll.PLLVCOSEL & ~RCC_PLLCFGR_PLL1VCOSEL) == 0U &&
           pll.PLLFRACN <= 0x1FFFU;
}

HAL_StatusTypeDef configure_pll1(const RCC_PLLInitTypeDef& pll)
{
    if (pll.PLLState != kPllOff && pll.PLLState != kPllOn) {
        return HAL_OK;  // PLL1 left as it is
    }
    if (system_source() == kSourcePll1) {
        return HAL_ERROR;  // it clocks the core
    }
    if (pll.PLLState == kPllOff) {
        return stop_pll1();
    }
    if (!pll1_request_valid(pll)) {
        return HAL_ERROR;
    }
    // Its configuration is accepted only while PLL1 is stopped.
    if (stop_pll1() != HAL_OK) {
        return HAL_TIMEOUT;
    }
    RCC->PLLCKSELR = (RCC->PLLCKSELR & ~(RCC_PLLCKSELR_PLLSRC | RCC_PLLCKSELR_DIVM1)) | pll.PLLSource |
                     (pll.PLLM << RCC_PLLCKSELR_DIVM1_Pos);
    RCC->PLL1DIVR = ((pll.PLLN - 1U) << RCC_PLL1DIVR_N1_Pos) | ((pll.PLLP - 1U) << RCC_PLL1DIVR_P1_Pos) |
                    ((pll.PLLQ - 1U) << RCC_PLL1DIVR_Q1_Pos) | ((pll.PLLR - 1U) << RCC_PLL1DIVR_R1_Pos);
    // The fractional part is latched when PLL1FRACEN goes from 0 to 1.
    RCC->PLLCFGR &= ~static_cast<uint32_t>(RCC_PLLCFGR_PLL1FRACEN);
    RCC->PLL1FRACR = (RCC->PLL1FRACR & ~RCC_PLL1FRACR_FRACN1) | (pll.PLLFRACN << RCC_PLL1FRACR_FRACN1_Pos);
    RCC->PLLCFGR = (RCC->PLLCFGR & ~(RCC_PLLCFGR_PLL1RGE | RCC_PLLCFGR_PLL1VCOSEL)) | pll.PLLRGE | pll.PLLVCOSEL;
    RCC->PLLCFGR |= RCC_PLLCFGR_DIVP1EN | RCC_PLLCFGR_DIVQ1EN | RCC_PLLCFGR_DIVR1EN;
    RCC->PLLCFGR |= RCC_PLLCFGR_PLL1FRACEN;
    RCC->CR |= RCC_CR_PLL1ON;
    return hal_intern::warte([] { return (RCC->CR & RCC_CR_PLL1RDY) != 0U; }, hal_intern::kPllTimeoutMs);
}

// Right shift of a core or AHB prescaler code (codes below 8 do not divide),
// and of an APB prescaler code (codes below 4 do not divide).
uint32_t core_shift(uint32_t code) { return D1CorePrescTable[code & 0xFU]; }
uint32_t apb_shift(uint32_t code) { return (code & 4U) != 0U ? (code & 3U) + 1U : 0U; }

struct Prescaler {
    REG32* reg;
    uint32_t mask;
    uint32_t pos;
    bool core;  // core or AHB coding, else APB coding
    uint32_t clock_type;
};

// The bus dividers of a request, in the order they are applied when they
// divide more; dividers that divide less are applied in the reverse order.
void apply_prescalers(const RCC_ClkInitTypeDef& clk, bool dividing_more)
{
    const Prescaler table[] = {
        {&RCC->D1CFGR, RCC_D1CFGR_D1PPRE, RCC_D1CFGR_D1PPRE_Pos, false, kClockApb3},
        {&RCC->D2CFGR, RCC_D2CFGR_D2PPRE1, RCC_D2CFGR_D2PPRE1_Pos, false, kClockApb1},
        {&RCC->D2CFGR, RCC_D2CFGR_D2PPRE2, RCC_D2CFGR_D2PPRE2_Pos, false, kClockApb2},
        {&RCC->D3CFGR, RCC_D3CFGR_D3PPRE, RCC_D3CFGR_D3PPRE_Pos, false, kClockApb4},
        {&RCC->D1CFGR, RCC_D1CFGR_HPRE, RCC_D1CFGR_HPRE_Pos, true, kClockAhb},
        {&RCC->D1CFGR, RCC_D1CFGR_D1CPRE, RCC_D1CFGR_D1CPRE_Pos, true, kClockSys},
    };
    const uint32_t requested[] = {clk.APB3CLKDivider, clk.APB1CLKDivider, clk.APB2CLKDivider,
                                  clk.APB4CLKDivider, clk.AHBCLKDivider,  clk.SYSCLKDivider};
    constexpr int n = sizeof table / sizeof table[0];
    for (int k = 0; k < n; ++k) {
        const int i = dividing_more ? k : n - 1 - k;
        const Prescaler& p = table[i];
        if ((clk.ClockType & p.clock_type) == 0U) {
            continue;
        }
        const uint32_t now_code = (*p.reg & p.mask) >> p.pos;
        const uint32_t new_code = (requested[i] & p.mask) >> p.pos;
        const uint32_t now_shift = p.core ? core_shift(now_code) : apb_shift(now_code);
        const uint32_t new_shift = p.core ? core_shift(new_code) : apb_shift(new_code);
        if (dividing_more ? new_shift > now_shift : new_shift < now_shift) {
            *p.reg = (*p.reg & ~p.mask) | (requested[i] & p.mask);
        }
    }
}

HAL_StatusTypeDef set_latency(uint32_t latency)
{
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | latency;
    // The new wait states are in force once they read back.
    return ((FLASH->ACR & FLASH_ACR_LATENCY) == latency) ? HAL_OK : HAL_ERROR;
}

}  // namespace

uint32_t hal_intern::sysclk_hz()
{
    const uint32_t hsi = HSI_VALUE >> ((RCC->CR & RCC_CR_HSIDIV) >> RCC_CR_HSIDIV_Pos);
    switch (system_source()) {
    case kSourceHsi: return hsi;
    case kSourceCsi: return CSI_VALUE;
    case kSourceHse: return HSE_VALUE;
    case kSourcePll1: break;
    default: return 0;
    }
    const uint32_t sel = RCC->PLLCKSELR;
    const uint32_t m = (sel & RCC_PLLCKSELR_DIVM1) >> RCC_PLLCKSELR_DIVM1_Pos;
    uint32_t in = 0;
    switch (sel & kPllSourceMask) {
    case kSourceHsi: in = hsi; break;
    case kSourceCsi: in = CSI_VALUE; break;
    case kSourceHse: in = HSE_VALUE; break;
    default: return 0;
    }
    if (m == 0U) {
        return 0;
    }
    const uint32_t divr = RCC->PLL1DIVR;
    const uint64_t n = ((divr & RCC_PLL1DIVR_N1) >> RCC_PLL1DIVR_N1_Pos) + 1U;
    const uint64_t p = ((divr & RCC_PLL1DIVR_P1) >> RCC_PLL1DIVR_P1_Pos) + 1U;
    uint64_t frac = 0;
    if ((RCC->PLLCFGR & RCC_PLLCFGR_PLL1FRACEN) != 0U) {
        frac = (RCC->PLL1FRACR & RCC_PLL1FRACR_FRACN1) >> RCC_PLL1FRACR_FRACN1_Pos;
    }
    // VCO = in / M * (N + FRACN / 8192), in integers.
    return static_cast<uint32_t>(uint64_t(in) * (n * 8192U + frac) / (uint64_t(m) * 8192U) / p);
}

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct)
{
    if (RCC_OscInitStruct == nullptr || (RCC_OscInitStruct->OscillatorType & ~kOscHse) != 0U) {
        return HAL_ERROR;
    }
    if ((RCC_OscInitStruct->OscillatorType & kOscHse) != 0U) {
        const HAL_StatusTypeDef status = configure_hse(RCC_OscInitStruct->HSEState);
        if (status != HAL_OK) {
            return status;  // PLL1 is not started from an oscillator that did not start
        }
    }
    return configure_pll1(RCC_OscInitStruct->PLL);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency)
{
    if (RCC_ClkInitStruct == nullptr || FLatency > 7U) {
        return HAL_ERROR;
    }
    const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;

    // More wait states before the clock may rise, more division before the switch.
    if (FLatency > (FLASH->ACR & FLASH_ACR_LATENCY) && set_latency(FLatency) != HAL_OK) {
        return HAL_ERROR;
    }
    apply_prescalers(clk, true);

    if ((clk.ClockType & kClockSys) != 0U) {
        const uint32_t source = clk.SYSCLKSource & RCC_CFGR_SW;
        if (!source_ready(source)) {
            return HAL_ERROR;  // never switch to a clock that is not running
        }
        RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | source;
        if (hal_intern::warte([source] { return system_source() == source; },
                              hal_intern::kClockSwitchTimeoutMs) != HAL_OK) {
            return HAL_TIMEOUT;
        }
    }

    // Less division and fewer wait states once the new clock runs.
    apply_prescalers(clk, false);
    if (FLatency < (FLASH->ACR & FLASH_ACR_LATENCY) && set_latency(FLatency) != HAL_OK) {
        return HAL_ERROR;
    }

    SystemCoreClock = hal_intern::sysclk_hz() >>
                      (D1CorePrescTable[(RCC->D1CFGR & RCC_D1CFGR_D1CPRE) >> RCC_D1CFGR_D1CPRE_Pos] & 0x1FU);
    return hal_intern::init_tick(uwTickPrio);
}

}  // extern "C"
