// Build settings of the driver library.
#pragma once

#define HSE_VALUE 10000000UL   // external crystal, Hz
#define HSI_VALUE 64000000UL   // internal high-speed oscillator, Hz
#define CSI_VALUE 4000000UL    // internal low-power oscillator, Hz
#define TICK_INT_PRIORITY 8UL  // SysTick priority (4 priority bits, all pre-emption)
