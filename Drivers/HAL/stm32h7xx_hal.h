// Our small stand-in for the vendor driver library: the device and core
// definitions, plus the library calls the firmware relies on (supply, clock
// tree, system tick) with their request records and status codes.
#pragma once
#include "stm32h7xx_hal_conf.h"
#include "stm32h7xx.h"

extern "C" {

typedef enum {
    HAL_OK = 0x00U,
    HAL_ERROR = 0x01U,
    HAL_BUSY = 0x02U,
    HAL_TIMEOUT = 0x03U,
} HAL_StatusTypeDef;

// The increment of uwTick per SysTick interrupt, in milliseconds.
typedef enum {
    HAL_TICK_FREQ_1KHZ = 1U,
} HAL_TickFreqTypeDef;

// PLL1 request: PLLState 2 = on; PLLSource 2 = HSE; M, N, P, Q, R as the
// dividers and multiplier themselves (the registers hold N - 1, P - 1, ...);
// PLLRGE and PLLVCOSEL already in their PLLCFGR positions.
typedef struct {
    uint32_t PLLState;
    uint32_t PLLSource;
    uint32_t PLLM;
    uint32_t PLLN;
    uint32_t PLLP;
    uint32_t PLLQ;
    uint32_t PLLR;
    uint32_t PLLRGE;
    uint32_t PLLVCOSEL;
    uint32_t PLLFRACN;
} RCC_PLLInitTypeDef;

// Oscillator request: OscillatorType bit 0 = HSE, the only oscillator this
// library configures; HSEState in its RCC_CR position (HSEON, HSEBYP).
typedef struct {
    uint32_t OscillatorType;
    uint32_t HSEState;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

// Bus clock request: ClockType bits select what is set (0x01 system clock,
// 0x02 AHB, 0x04 APB3, 0x08 APB1, 0x10 APB2, 0x20 APB4); every divider in its
// register position.
typedef struct {
    uint32_t ClockType;
    uint32_t SYSCLKSource;
    uint32_t SYSCLKDivider;
    uint32_t AHBCLKDivider;
    uint32_t APB3CLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
    uint32_t APB4CLKDivider;
} RCC_ClkInitTypeDef;

// Peripheral clock request: bit 30 of PeriphClockSelection is the timer
// prescaler item, the only one this library applies.
typedef struct {
    uint32_t PeriphClockSelection;
    uint32_t TIMPresSelection;
} RCC_PeriphCLKInitTypeDef;

extern volatile uint32_t uwTick;
extern HAL_TickFreqTypeDef uwTickFreq;
extern uint32_t uwTickPrio;

HAL_StatusTypeDef HAL_Init(void);
void HAL_MspInit(void);  // supplied by the firmware, called at the end of HAL_Init
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);

HAL_StatusTypeDef HAL_PWREx_ConfigSupply(uint32_t SupplySource);
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);

}  // extern "C"
