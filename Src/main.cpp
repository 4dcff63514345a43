// Start-up and main loop.
#include "main.h"

// Kernel clock of all timers, Hz: set once at start-up from the core clock.
uint32_t SystemTimerClock = 0;

int main(void)
{
    // Both caches first, so that everything after runs with them.
    SCB_EnableICache();
    SCB_EnableDCache();

    HAL_Init();
    SystemClock_Config();

    // MX_GPIO_Init: the clock of port H; reading it back makes sure it runs.
    RCC->AHB4ENR |= RCC_AHB4ENR_GPIOHEN;
    volatile uint32_t tmpreg = RCC->AHB4ENR & RCC_AHB4ENR_GPIOHEN;
    (void)tmpreg;

    SystemTimerClock = SystemCoreClock >> 1;

    F2_messung(1);
    for (;;) {
        F2_messung(0);
    }
}

// PLL1 from the 10 MHz crystal: CPU 480 MHz, AXI/AHB 240 MHz, APB 120 MHz,
// timers 240 MHz. The library's results are not examined: on a failure the
// system runs on with the clock that is active.
void SystemClock_Config(void)
{
    RCC_OscInitTypeDef RCC_OscInitStruct = {};
    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
    RCC_PeriphCLKInitTypeDef PeriphClkInitStruct = {};

    HAL_PWREx_ConfigSupply(PWR_CR3_LDOEN);  // core supply from the LDO regulator

    // Scale 1 with overdrive, which 480 MHz needs.
    volatile uint32_t tmpreg = 0;
    PWR->D3CR |= PWR_D3CR_VOS;
    tmpreg = PWR->D3CR & PWR_D3CR_VOS;
    SYSCFG->PWRCR |= SYSCFG_PWRCR_ODEN;
    tmpreg = SYSCFG->PWRCR & SYSCFG_PWRCR_ODEN;
    (void)tmpreg;
    while ((PWR->D3CR & PWR_D3CR_VOSRDY) == 0U) {
    }

    RCC_OscInitStruct.OscillatorType = 0x01;    // HSE only
    RCC_OscInitStruct.HSEState = RCC_CR_HSEON;  // a crystal, not bypassed
    RCC_OscInitStruct.PLL.PLLState = 2;         // on
    RCC_OscInitStruct.PLL.PLLSource = 2;        // HSE
    RCC_OscInitStruct.PLL.PLLM = 5;             // 2 MHz reference
    RCC_OscInitStruct.PLL.PLLN = 480;           // 960 MHz VCO
    RCC_OscInitStruct.PLL.PLLP = 2;             // 480 MHz
    RCC_OscInitStruct.PLL.PLLQ = 2;
    RCC_OscInitStruct.PLL.PLLR = 2;
    RCC_OscInitStruct.PLL.PLLRGE = 4;           // PLL1RGE = 1: reference 2 to 4 MHz
    RCC_OscInitStruct.PLL.PLLVCOSEL = 0;        // wide VCO range
    RCC_OscInitStruct.PLL.PLLFRACN = 0;
    HAL_RCC_OscConfig(&RCC_OscInitStruct);

    RCC_ClkInitStruct.ClockType = 0x3F;         // system clock, AHB, APB3, APB1, APB2, APB4
    RCC_ClkInitStruct.SYSCLKSource = 3;         // PLL1 P
    RCC_ClkInitStruct.SYSCLKDivider = 0;        // CPU /1
    RCC_ClkInitStruct.AHBCLKDivider = 8;        // HPRE /2
    RCC_ClkInitStruct.APB3CLKDivider = 0x40;    // D1PPRE /2
    RCC_ClkInitStruct.APB1CLKDivider = 0x40;    // D2PPRE1 /2
    RCC_ClkInitStruct.APB2CLKDivider = 0x400;   // D2PPRE2 /2
    RCC_ClkInitStruct.APB4CLKDivider = 0x40;    // D3PPRE /2
    HAL_RCC_ClockConfig(&RCC_ClkInitStruct, 4); // 4 flash wait states

    PeriphClkInitStruct.PeriphClockSelection = 0x40000000;  // the timer prescaler item only
    PeriphClkInitStruct.TIMPresSelection = RCC_CFGR_TIMPRE; // timers at HCLK
    HAL_RCCEx_PeriphCLKConfig(&PeriphClkInitStruct);
}
