// Build settings of the driver library.
#pragma once

#define HSE_VALUE 10000000UL   // external crystal, Hz
#define HSI_VALUE 64000000UL   // internal high-speed oscillator, Hz
#define CSI_VALUE 4000000UL    // internal low-power oscillator, Hz
#define HSE_STARTUP_TIMEOUT 100UL  // ms the crystal may take to start

// Calibration of the timer clock against the crystal, Hz; the build sets it.
#ifndef REF_OFFSET_HZ
#define REF_OFFSET_HZ 0
#endif

#define TICK_INT_PRIORITY 8UL  // SysTick priority
#define PREEMPTION_PRIORITY_BITS 4U  // all 4 priority bits pre-empt, none is a sub-priority
