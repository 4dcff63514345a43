// STM32H750 register blocks, base addresses, interrupt numbers and the bits the
// firmware uses. Written from the device reference manual's memory map and its
// per-peripheral register maps; every offset used is pinned by a static_assert
// below, so the host proxies and the target layout cannot drift apart.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "device_access.h"
#include "system_stm32h7xx.h"

// ---------------------------------------------------------------- interrupts
typedef enum {
    // Core exceptions are numbered as exception number minus 16, so SysTick, exception 15, is -1.
    // The sign is what the NVIC functions test to choose between the NVIC and the SCB registers.
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    TIM2_IRQn = 28,  // pended by the emulator's tests only
    USART3_IRQn = 39,
    // One vector serves the TIM8 update and TIM13, so enabling or prioritising it affects both
    // sources. Number 44 is bit 12 of ISER[1].
    TIM8_UP_TIM13_IRQn = 44,
    TIM6_DAC_IRQn = 54,
    TIM7_IRQn = 55,
    TIM15_IRQn = 116,
    TIM16_IRQn = 117,
} IRQn_Type;

// Gives priorities 0 to 15. core_cm7.h needs this and IRQn_Type, which is why it is included at
// the end of this header and not at the top.
#define __NVIC_PRIO_BITS 4U

// ------------------------------------------------------------ register blocks
typedef struct {
    REG32 MODER;    // 0x00
    REG32 OTYPER;   // 0x04
    REG32 OSPEEDR;  // 0x08
    REG32 PUPDR;    // 0x0C
    REG32 IDR;      // 0x10
    REG32 ODR;      // 0x14
    // The low half sets pins and the high half resets them, while zero bits change nothing. One
    // write therefore switches pins without the read-modify-write that ODR needs, which an
    // interrupt could split.
    REG32 BSRR;     // 0x18
    REG32 LCKR;     // 0x1C
    // Four bits per pin: AFR[0] has pins 0 to 7 and AFR[1] pins 8 to 15. Pin 10 is AFR[1], bits 8
    // to 11.
    REG32 AFR[2];   // 0x20, 0x24
} GPIO_TypeDef;

// One layout serves all the timers below, though they do not implement all of it: TIM6 and TIM7
// are basic timers without capture/compare channels, so the CCMR, CCER and CCR fields have no use
// on them.
typedef struct {
    REG32 CR1;    // 0x00
    REG32 CR2;    // 0x04
    REG32 SMCR;   // 0x08
    REG32 DIER;   // 0x0C
    REG32 SR;     // 0x10
    REG32 EGR;    // 0x14
    REG32 CCMR1;  // 0x18
    REG32 CCMR2;  // 0x1C
    REG32 CCER;   // 0x20
    REG32 CNT;    // 0x24
    // The counter clock is the timer clock divided by PSC + 1. A new value is held back until the
    // next update event, so a running timer finishes its period at the old rate.
    REG32 PSC;    // 0x28
    // An up-counting period lasts ARR + 1 counts: a 240 MHz timer clock with PSC = 239 and ARR =
    // 999 gives updates at 1 kHz.
    REG32 ARR;    // 0x2C
    REG32 RCR;    // 0x30
    REG32 CCR1;   // 0x34
    REG32 CCR2;   // 0x38
    REG32 CCR3;   // 0x3C
    REG32 CCR4;   // 0x40
    REG32 BDTR;   // 0x44
    REG32 DCR;    // 0x48
    REG32 DMAR;   // 0x4C
    REG32 RESERVED1;  // 0x50
    REG32 CCMR3;  // 0x54
    REG32 CCR5;   // 0x58
    REG32 CCR6;   // 0x5C
    REG32 AF1;    // 0x60
    REG32 AF2;    // 0x64
    REG32 TISEL;  // 0x68
} TIM_TypeDef;

typedef struct {
    REG32 CR1;    // 0x00
    REG32 CR2;    // 0x04
    REG32 CR3;    // 0x08
    // With 16-times oversampling this is the kernel clock divided by the baud rate: 100 MHz /
    // 115200 gives 868.
    REG32 BRR;    // 0x0C
    REG32 GTPR;   // 0x10
    REG32 RTOR;   // 0x14
    REG32 RQR;    // 0x18
    REG32 ISR;    // 0x1C
    // Flags in ISR are cleared by writing ones here; zero bits leave their flags alone, so use a
    // plain write.
    REG32 ICR;    // 0x20
    // Reading has a side effect: it clears RXNE. Read it once per received byte.
    REG32 RDR;    // 0x24
    REG32 TDR;    // 0x28
    REG32 PRESC;  // 0x2C
} USART_TypeDef;

typedef struct {
    REG32 CR;       // 0x00
    REG32 SWTRGR;   // 0x04
    REG32 DHR12R1;  // 0x08
    REG32 DHR12L1;  // 0x0C
    // An 8-bit sample written here fills the top of the 12-bit output value, so 0x80 shows up in
    // DOR1 as 0x800.
    REG32 DHR8R1;   // 0x10
    REG32 DHR12R2;  // 0x14
    REG32 DHR12L2;  // 0x18
    REG32 DHR8R2;   // 0x1C
    REG32 DHR12RD;  // 0x20
    REG32 DHR12LD;  // 0x24
    REG32 DHR8RD;   // 0x28
    REG32 DOR1;     // 0x2C
    REG32 DOR2;     // 0x30
    REG32 SR;       // 0x34
    REG32 CCR;      // 0x38
    REG32 MCR;      // 0x3C
    REG32 SHSR1;    // 0x40
    REG32 SHSR2;    // 0x44
    REG32 SHHR;     // 0x48
    REG32 SHRR;     // 0x4C
} DAC_TypeDef;

typedef struct {
    REG32 CR;          // 0x000
    REG32 HSICFGR;     // 0x004
    REG32 CRRCR;       // 0x008
    REG32 CSICFGR;     // 0x00C
    REG32 CFGR;        // 0x010
    REG32 RESERVED1;   // 0x014
    REG32 D1CFGR;      // 0x018
    REG32 D2CFGR;      // 0x01C
    REG32 D3CFGR;      // 0x020
    REG32 RESERVED2;   // 0x024
    // Set the PLL source and its input divider while the PLLs are off; the source selection is
    // common to all three.
    REG32 PLLCKSELR;   // 0x028
    REG32 PLLCFGR;     // 0x02C
    REG32 PLL1DIVR;    // 0x030
    REG32 PLL1FRACR;   // 0x034
    REG32 PLL2DIVR;    // 0x038
    REG32 PLL2FRACR;   // 0x03C
    REG32 PLL3DIVR;    // 0x040
    REG32 PLL3FRACR;   // 0x044
    REG32 RESERVED3;   // 0x048
    REG32 D1CCIPR;     // 0x04C
    REG32 D2CCIP1R;    // 0x050
    REG32 D2CCIP2R;    // 0x054
    REG32 D3CCIPR;     // 0x058
    REG32 RESERVED4;   // 0x05C
    REG32 CIER;        // 0x060
    REG32 CIFR;        // 0x064
    REG32 CICR;        // 0x068
    REG32 RESERVED5;   // 0x06C
    REG32 BDCR;        // 0x070
    REG32 CSR;         // 0x074
    REG32 RESERVED6;   // 0x078
    REG32 AHB3RSTR;    // 0x07C
    REG32 AHB1RSTR;    // 0x080
    REG32 AHB2RSTR;    // 0x084
    REG32 AHB4RSTR;    // 0x088
    REG32 APB3RSTR;    // 0x08C
    REG32 APB1LRSTR;   // 0x090
    REG32 APB1HRSTR;   // 0x094
    REG32 APB2RSTR;    // 0x098
    REG32 APB4RSTR;    // 0x09C
    REG32 GCR;         // 0x0A0
    REG32 RESERVED8;   // 0x0A4
    REG32 D3AMR;       // 0x0A8
    // Nine words, 0x24 bytes, fill the gap from 0x0AC up to RSR at 0x0D0.
    REG32 RESERVED11[9];  // 0x0AC - 0x0CC
    REG32 RSR;         // 0x0D0
    // A peripheral ignores register writes until its clock enable bit is set, so the matching ENR
    // register has to be written before the peripheral is configured.
    REG32 AHB3ENR;     // 0x0D4
    REG32 AHB1ENR;     // 0x0D8
    REG32 AHB2ENR;     // 0x0DC
    REG32 AHB4ENR;     // 0x0E0
    REG32 APB3ENR;     // 0x0E4
    REG32 APB1LENR;    // 0x0E8
    REG32 APB1HENR;    // 0x0EC
    REG32 APB2ENR;     // 0x0F0
    REG32 APB4ENR;     // 0x0F4
} RCC_TypeDef;

typedef struct {
    REG32 CR1;     // 0x00
    REG32 CSR1;    // 0x04
    REG32 CR2;     // 0x08
    REG32 CR3;     // 0x0C
    REG32 CPUCR;   // 0x10
    REG32 RESERVED0;  // 0x14
    REG32 D3CR;    // 0x18
    REG32 RESERVED1;  // 0x1C
    REG32 WKUPCR;  // 0x20
    REG32 WKUPFR;  // 0x24
    REG32 WKUPEPR; // 0x28
} PWR_TypeDef;

typedef struct {
    REG32 RESERVED1;   // 0x00
    REG32 PMCR;        // 0x04
    REG32 EXTICR[4];   // 0x08 - 0x14
    REG32 RESERVED2[2];  // 0x18, 0x1C
    REG32 CCCSR;       // 0x20
    REG32 CCVR;        // 0x24
    REG32 CCCR;        // 0x28
    REG32 PWRCR;       // 0x2C
} SYSCFG_TypeDef;

// Only the first register is mapped; a further one must be added at its device offset with a check
// below.
typedef struct {
    REG32 ACR;  // 0x00
} FLASH_TypeDef;

typedef struct {
    REG32 IDCODE;  // 0x00
    REG32 CR;      // 0x04
} DBGMCU_TypeDef;

// -------------------------------------------------------------- base addresses
#define D2_APB1PERIPH_BASE 0x40000000U
// The peripheral addresses below are sums of a bus base and an offset: TIM15 is 0x40010000 +
// 0x4000 = 0x40014000.
#define D2_APB2PERIPH_BASE 0x40010000U
#define D1_AHB1PERIPH_BASE 0x52000000U
#define D3_APB1PERIPH_BASE 0x58000000U
#define D3_AHB1PERIPH_BASE 0x58020000U

#define TIM6_BASE   (D2_APB1PERIPH_BASE + 0x1000U)
#define TIM7_BASE   (D2_APB1PERIPH_BASE + 0x1400U)
#define TIM13_BASE  (D2_APB1PERIPH_BASE + 0x1C00U)
#define USART3_BASE (D2_APB1PERIPH_BASE + 0x4800U)
#define DAC1_BASE   (D2_APB1PERIPH_BASE + 0x7400U)
#define TIM15_BASE  (D2_APB2PERIPH_BASE + 0x4000U)
#define TIM16_BASE  (D2_APB2PERIPH_BASE + 0x4400U)
// The flash controller's registers, not the flash memory itself.
#define FLASH_R_BASE (D1_AHB1PERIPH_BASE + 0x2000U)
#define SYSCFG_BASE (D3_APB1PERIPH_BASE + 0x0400U)
// GPIO ports lie 0x400 apart in letter order. H is the eighth, so its offset is 7 * 0x400 =
// 0x1C00, with a gap after E for the ports not listed.
#define GPIOA_BASE  (D3_AHB1PERIPH_BASE + 0x0000U)
#define GPIOB_BASE  (D3_AHB1PERIPH_BASE + 0x0400U)
#define GPIOC_BASE  (D3_AHB1PERIPH_BASE + 0x0800U)
#define GPIOD_BASE  (D3_AHB1PERIPH_BASE + 0x0C00U)
#define GPIOE_BASE  (D3_AHB1PERIPH_BASE + 0x1000U)
#define GPIOH_BASE  (D3_AHB1PERIPH_BASE + 0x1C00U)
#define RCC_BASE    (D3_AHB1PERIPH_BASE + 0x4400U)
#define PWR_BASE    (D3_AHB1PERIPH_BASE + 0x4800U)
#define DBGMCU_BASE 0x5C001000U
// AXI interconnect: read-issuing override of the AXI SRAM target (early silicon).
#define AXI_TARG7_FN_MOD_ADDRESS 0x51008108U

// The back-end decides what the pointer is, but the device address stays the same: TIM7->SR is
// 0x40001400 + 0x10 = 0x40001410 on the target and on the host bus.
#define TIM6   DEVICE_BLOCK(TIM_TypeDef, TIM6_BASE)
#define TIM7   DEVICE_BLOCK(TIM_TypeDef, TIM7_BASE)
#define TIM13  DEVICE_BLOCK(TIM_TypeDef, TIM13_BASE)
#define TIM15  DEVICE_BLOCK(TIM_TypeDef, TIM15_BASE)
#define TIM16  DEVICE_BLOCK(TIM_TypeDef, TIM16_BASE)
#define USART3 DEVICE_BLOCK(USART_TypeDef, USART3_BASE)
#define DAC1   DEVICE_BLOCK(DAC_TypeDef, DAC1_BASE)
#define FLASH  DEVICE_BLOCK(FLASH_TypeDef, FLASH_R_BASE)
#define SYSCFG DEVICE_BLOCK(SYSCFG_TypeDef, SYSCFG_BASE)
#define GPIOA  DEVICE_BLOCK(GPIO_TypeDef, GPIOA_BASE)
#define GPIOB  DEVICE_BLOCK(GPIO_TypeDef, GPIOB_BASE)
#define GPIOC  DEVICE_BLOCK(GPIO_TypeDef, GPIOC_BASE)
#define GPIOD  DEVICE_BLOCK(GPIO_TypeDef, GPIOD_BASE)
#define GPIOE  DEVICE_BLOCK(GPIO_TypeDef, GPIOE_BASE)
#define GPIOH  DEVICE_BLOCK(GPIO_TypeDef, GPIOH_BASE)
#define RCC    DEVICE_BLOCK(RCC_TypeDef, RCC_BASE)
#define PWR    DEVICE_BLOCK(PWR_TypeDef, PWR_BASE)
#define DBGMCU DEVICE_BLOCK(DBGMCU_TypeDef, DBGMCU_BASE)

// ------------------------------------------------------------------------ bits
#define RCC_CR_HSION      (1U << 0)
// The RDY bits are set by hardware some time after the matching ON bit, so wait for them before a
// clock is used as a source.
#define RCC_CR_HSIRDY     (1U << 2)
// The field is a power of two: 0 to 3 divide the 64 MHz HSI by 1, 2, 4 or 8.
#define RCC_CR_HSIDIV_Pos 3U
#define RCC_CR_HSIDIV     (3U << 3)
#define RCC_CR_CSION      (1U << 7)
#define RCC_CR_CSIRDY     (1U << 8)
#define RCC_CR_CSIKERON   (1U << 9)
#define RCC_CR_HSI48ON    (1U << 12)
#define RCC_CR_HSEON      (1U << 16)
#define RCC_CR_HSERDY     (1U << 17)
#define RCC_CR_HSEBYP     (1U << 18)
#define RCC_CR_HSECSSON   (1U << 19)
// The PLL1 dividers may be changed only while PLL1 is stopped: clear this bit, wait for PLL1RDY to
// drop, reconfigure, then set it and wait for lock.
#define RCC_CR_PLL1ON     (1U << 24)
#define RCC_CR_PLL1RDY    (1U << 25)
#define RCC_CR_PLL2ON     (1U << 26)
#define RCC_CR_PLL3ON     (1U << 28)

#define RCC_CFGR_SW_Pos   0U
#define RCC_CFGR_SW       (7U << 0)
// SW requests a system clock source and SWS reports the one in use. After writing SW, poll SWS
// before relying on the new clock or stopping the old one.
#define RCC_CFGR_SWS_Pos  3U
#define RCC_CFGR_SWS      (7U << 3)
#define RCC_CFGR_TIMPRE   (1U << 15)

// The prescaler fields hold codes, not divisors. HAL_Init() uses the D1CPRE and HPRE codes as
// indexes into D1CorePrescTable, whose entries are right shifts.
#define RCC_D1CFGR_HPRE_Pos    0U
#define RCC_D1CFGR_HPRE        (0xFU << 0)
#define RCC_D1CFGR_D1PPRE_Pos  4U
#define RCC_D1CFGR_D1PPRE      (7U << 4)
// Applied first, from system clock to CPU clock; HPRE then divides that result. HAL_Init() follows
// the same order for SystemCoreClock and SystemD2Clock.
#define RCC_D1CFGR_D1CPRE_Pos  8U
#define RCC_D1CFGR_D1CPRE      (0xFU << 8)
// In the APB prescalers, codes below 4 mean undivided, and 4 to 7 divide by 2, 4, 8 and 16.
#define RCC_D2CFGR_D2PPRE1_Pos 4U
#define RCC_D2CFGR_D2PPRE1     (7U << 4)
#define RCC_D2CFGR_D2PPRE2_Pos 8U
#define RCC_D2CFGR_D2PPRE2     (7U << 8)
#define RCC_D3CFGR_D3PPRE_Pos  4U
#define RCC_D3CFGR_D3PPRE      (7U << 4)

#define RCC_PLLCKSELR_PLLSRC_Pos 0U
#define RCC_PLLCKSELR_PLLSRC     (3U << 0)
// DIVM1 is the divisor itself, with 0 switching the prescaler off, unlike the N, P, Q and R
// fields, which store their value minus one.
#define RCC_PLLCKSELR_DIVM1_Pos  4U
#define RCC_PLLCKSELR_DIVM1      (0x3FU << 4)
#define RCC_PLLCFGR_PLL1FRACEN   (1U << 0)
#define RCC_PLLCFGR_PLL1VCOSEL   (1U << 1)
// Must match the reference frequency after DIVM1, so the two are chosen together.
#define RCC_PLLCFGR_PLL1RGE_Pos  2U
#define RCC_PLLCFGR_PLL1RGE      (3U << 2)
#define RCC_PLLCFGR_DIVP1EN      (1U << 16)
#define RCC_PLLCFGR_DIVQ1EN      (1U << 17)
#define RCC_PLLCFGR_DIVR1EN      (1U << 18)
// The VCO runs at the reference times N1 + 1. With a 2 MHz reference, N1 = 479 gives 960 MHz, and
// P1 = 1 divides that by 2 to 480 MHz.
#define RCC_PLL1DIVR_N1_Pos      0U
#define RCC_PLL1DIVR_N1          (0x1FFU << 0)
#define RCC_PLL1DIVR_P1_Pos      9U
#define RCC_PLL1DIVR_P1          (0x7FU << 9)
#define RCC_PLL1DIVR_Q1_Pos      16U
#define RCC_PLL1DIVR_Q1          (0x7FU << 16)
#define RCC_PLL1DIVR_R1_Pos      24U
#define RCC_PLL1DIVR_R1          (0x7FU << 24)
// The fraction adds FRACN1 / 8192 to the multiplier, so 4096 adds one half. A new value is latched
// when PLL1FRACEN goes from 0 to 1.
#define RCC_PLL1FRACR_FRACN1_Pos 3U
#define RCC_PLL1FRACR_FRACN1     (0x1FFFU << 3)
// Selects the kernel clock that BRR divides, for USART3 among others. Code 0 is the APB1
// peripheral clock, so the baud rate then follows D2PPRE1.
#define RCC_D2CCIP2R_USART28SEL  (7U << 0)

// The bit number is the port's place in the alphabet from 0, the same order as the base addresses:
// H is bit 7.
#define RCC_AHB4ENR_GPIOAEN  (1U << 0)
#define RCC_AHB4ENR_GPIOBEN  (1U << 1)
#define RCC_AHB4ENR_GPIOCEN  (1U << 2)
#define RCC_AHB4ENR_GPIODEN  (1U << 3)
#define RCC_AHB4ENR_GPIOEEN  (1U << 4)
#define RCC_AHB4ENR_GPIOHEN  (1U << 7)
#define RCC_APB1LENR_TIM6EN   (1U << 4)
#define RCC_APB1LENR_TIM7EN   (1U << 5)
#define RCC_APB1LENR_TIM13EN  (1U << 7)
#define RCC_APB1LENR_USART3EN (1U << 18)
#define RCC_APB1LENR_DAC12EN  (1U << 29)
#define RCC_APB2ENR_TIM15EN  (1U << 16)
#define RCC_APB2ENR_TIM16EN  (1U << 17)
// Needed before SYSCFG->PWRCR is written, or the overdrive request is lost.
#define RCC_APB4ENR_SYSCFGEN (1U << 1)

// The supply selection comes before a change of voltage scale; ACTVOSRDY then tells when the level
// is valid.
#define PWR_CR3_BYPASS     (1U << 0)
#define PWR_CR3_LDOEN      (1U << 1)
#define PWR_CR3_SCUEN      (1U << 2)
#define PWR_CSR1_ACTVOSRDY (1U << 13)
#define PWR_D3CR_VOSRDY    (1U << 13)
// A higher code is a higher core voltage, 3 being scale 1. Raise it and wait for VOSRDY before
// speeding up the clock; lower it only after slowing down.
#define PWR_D3CR_VOS_Pos   14U
#define PWR_D3CR_VOS       (3U << 14)
#define SYSCFG_PWRCR_ODEN  (1U << 0)

// Wait states must suit the bus clock: increase them before raising the frequency and reduce them
// only after lowering it, or flash reads can return wrong data.
#define FLASH_ACR_LATENCY  (0xFU << 0)

#define TIM_CR1_CEN    (1U << 0)
#define TIM_CR1_UDIS   (1U << 1)
// With this set, only a counter overflow or underflow raises UIF, so a software UG can load the
// registers without causing an interrupt.
#define TIM_CR1_URS    (1U << 2)
#define TIM_CR1_OPM    (1U << 3)
// Buffers ARR, so a new period starts at the next update and not in the middle of a count.
#define TIM_CR1_ARPE   (1U << 7)
// The enable bits sit at the same positions as their flags in SR, so DIER & SR leaves the flags
// that are both set and enabled.
#define TIM_DIER_UIE   (1U << 0)
#define TIM_DIER_CC1IE (1U << 1)
#define TIM_DIER_CC2IE (1U << 2)
// SR flags are cleared by writing 0, and writing 1 has no effect. Write SR = ~TIM_SR_UIF; a
// read-modify-write could erase a flag that was set in between.
#define TIM_SR_UIF     (1U << 0)
#define TIM_SR_CC1IF   (1U << 1)
#define TIM_SR_CC2IF   (1U << 2)
#define TIM_SR_CC1OF   (1U << 9)
#define TIM_SR_CC2OF   (1U << 10)
// Restarts the counter and loads the buffered PSC at once; it also raises UIF unless URS or UDIS
// is set.
#define TIM_EGR_UG     (1U << 0)

#define USART_CR1_UE     (1U << 0)
#define USART_CR1_RE     (1U << 2)
#define USART_CR1_TE     (1U << 3)
// RXNEIE, TCIE and TXEIE share bits 5, 6 and 7 with RXNE, TC and TXE in ISR. RXNEIE also lets an
// overrun raise the interrupt.
#define USART_CR1_RXNEIE (1U << 5)
#define USART_CR1_TCIE   (1U << 6)
#define USART_CR1_TXEIE  (1U << 7)
#define USART_ISR_PE     (1U << 0)
#define USART_ISR_FE     (1U << 1)
#define USART_ISR_NE     (1U << 2)
#define USART_ISR_ORE    (1U << 3)
#define USART_ISR_RXNE   (1U << 5)
// TC means the last frame has left the line driver; TXE only means that TDR can take another byte.
// Wait for TC before switching the transmitter off.
#define USART_ISR_TC     (1U << 6)
#define USART_ISR_TXE    (1U << 7)
// Same bit position as USART_ISR_ORE. An overrun stays pending until this is written, so a handler
// that only reads RDR would be entered again.
#define USART_ICR_ORECF  (1U << 3)

#define DAC_CR_EN1 (1U << 0)

// ------------------------------------------------------------- layout checks
static_assert(offsetof(GPIO_TypeDef, MODER) == 0x00 && offsetof(GPIO_TypeDef, OTYPER) == 0x04 &&
              offsetof(GPIO_TypeDef, OSPEEDR) == 0x08 && offsetof(GPIO_TypeDef, PUPDR) == 0x0C &&
              offsetof(GPIO_TypeDef, IDR) == 0x10 && offsetof(GPIO_TypeDef, ODR) == 0x14 &&
              offsetof(GPIO_TypeDef, BSRR) == 0x18 && offsetof(GPIO_TypeDef, AFR) == 0x20,
              "GPIO register map");
// A field newly put to use needs its own term in these checks: two neighbours of equal size that
// changed places between pinned offsets would go unnoticed.
static_assert(offsetof(TIM_TypeDef, CR1) == 0x00 && offsetof(TIM_TypeDef, SMCR) == 0x08 &&
              offsetof(TIM_TypeDef, DIER) == 0x0C && offsetof(TIM_TypeDef, SR) == 0x10 &&
              offsetof(TIM_TypeDef, EGR) == 0x14 && offsetof(TIM_TypeDef, CCMR1) == 0x18 &&
              offsetof(TIM_TypeDef, CCER) == 0x20 && offsetof(TIM_TypeDef, CNT) == 0x24 &&
              offsetof(TIM_TypeDef, PSC) == 0x28 && offsetof(TIM_TypeDef, ARR) == 0x2C &&
              offsetof(TIM_TypeDef, CCR1) == 0x34 && offsetof(TIM_TypeDef, CCR2) == 0x38 &&
              offsetof(TIM_TypeDef, TISEL) == 0x68,
              "TIM register map");
static_assert(offsetof(USART_TypeDef, CR1) == 0x00 && offsetof(USART_TypeDef, CR2) == 0x04 &&
              offsetof(USART_TypeDef, CR3) == 0x08 && offsetof(USART_TypeDef, BRR) == 0x0C &&
              offsetof(USART_TypeDef, ISR) == 0x1C && offsetof(USART_TypeDef, ICR) == 0x20 &&
              offsetof(USART_TypeDef, RDR) == 0x24 && offsetof(USART_TypeDef, TDR) == 0x28 &&
              offsetof(USART_TypeDef, PRESC) == 0x2C,
              "USART register map");
static_assert(offsetof(DAC_TypeDef, CR) == 0x00 && offsetof(DAC_TypeDef, DHR8R1) == 0x10 &&
              offsetof(DAC_TypeDef, DOR1) == 0x2C && offsetof(DAC_TypeDef, SR) == 0x34 &&
              offsetof(DAC_TypeDef, MCR) == 0x3C,
              "DAC register map");
static_assert(offsetof(RCC_TypeDef, CR) == 0x000 && offsetof(RCC_TypeDef, CFGR) == 0x010 &&
              offsetof(RCC_TypeDef, D1CFGR) == 0x018 && offsetof(RCC_TypeDef, D2CFGR) == 0x01C &&
              offsetof(RCC_TypeDef, D3CFGR) == 0x020 && offsetof(RCC_TypeDef, PLLCKSELR) == 0x028 &&
              offsetof(RCC_TypeDef, PLLCFGR) == 0x02C && offsetof(RCC_TypeDef, PLL1DIVR) == 0x030 &&
              offsetof(RCC_TypeDef, PLL1FRACR) == 0x034 && offsetof(RCC_TypeDef, PLL2DIVR) == 0x038 &&
              offsetof(RCC_TypeDef, PLL2FRACR) == 0x03C && offsetof(RCC_TypeDef, PLL3DIVR) == 0x040 &&
              offsetof(RCC_TypeDef, PLL3FRACR) == 0x044 && offsetof(RCC_TypeDef, D2CCIP2R) == 0x054 &&
              offsetof(RCC_TypeDef, CIER) == 0x060 && offsetof(RCC_TypeDef, RSR) == 0x0D0 &&
              offsetof(RCC_TypeDef, AHB4ENR) == 0x0E0 && offsetof(RCC_TypeDef, APB1LENR) == 0x0E8 &&
              offsetof(RCC_TypeDef, APB2ENR) == 0x0F0 && offsetof(RCC_TypeDef, APB4ENR) == 0x0F4,
              "RCC register map");
static_assert(offsetof(PWR_TypeDef, CR3) == 0x0C && offsetof(PWR_TypeDef, CSR1) == 0x04 &&
              offsetof(PWR_TypeDef, D3CR) == 0x18,
              "PWR register map");
// PWRCR is the last field, so this one check also catches a wrong length in EXTICR or RESERVED2.
static_assert(offsetof(SYSCFG_TypeDef, PWRCR) == 0x2C, "SYSCFG register map");
static_assert(offsetof(FLASH_TypeDef, ACR) == 0x00, "FLASH register map");
static_assert(offsetof(DBGMCU_TypeDef, IDCODE) == 0x00, "DBGMCU register map");

#include "core_cm7.h"
