// The vector table at the start of flash and a default handler for every
// interrupt position the system does not use.
#include <stdint.h>

#include "startup.h"
#include "stm32h7xx_it.h"

extern "C" {

// Only the address of this symbol has meaning: the table below stores &_stack_top as word 0, and
// the core loads that word into the main stack pointer before it fetches Reset_Handler from word
// 1. No variable stands behind it, so its value must not be read or written; uint32_t is just a
// type to hang the address on. The stack grows downwards and a push decrements first, so the end
// address itself is not written. It has to be a multiple of 8, as the ARM calling convention
// expects.
extern uint32_t _stack_top;  // the linker script's end of the main stack

// The core exception handlers come from stm32h7xx_it.h; these are the
// interrupt handlers of the measurement and the serial port.
void USART3_IRQHandler(void);
// Interrupt 54, so word 16 + 54 = 70 of the table, at byte offset 280 (0x118). The timer shares
// this entry with the DAC. setze_kontrast writes nothing but the channel enable bit to DAC1->CR,
// so the contrast output does not turn on a DAC interrupt there. Like the declarations around it,
// this one has no default handler below: the table's reference needs a definition with C linkage,
// or the link fails.
void TIM6_DAC_IRQHandler(void);
// Interrupt 55, the word directly after TIM6_DAC_IRQHandler, at byte offset 284 (0x11C). All
// handlers have the same type, void (void), so exchanging two neighbours in the table compiles
// without a message and sends each interrupt to the other's handler.
void TIM7_IRQHandler(void);
// Interrupt 116, word 132, byte offset 528 (0x210). If this interrupt is no longer used and its
// handler is removed, the name needs a DEFAULT_HANDLER line in place of this declaration, because
// the table still takes its address.
void TIM15_IRQHandler(void);
// Interrupt 117, word 133, byte offset 532 (0x214). The next timer, TIM17 at position 118, has a
// default handler instead. Taking such an interrupt into use needs no change here: a normal
// definition of the same name with C linkage wins over the weak one at link time.
void TIM16_IRQHandler(void);

// Each default handler is a function of its own, a branch to itself: the
// program counter of a stopped program names the interrupt that had no
// handler. A handler of the same name elsewhere in the firmware replaces it.
#define DEFAULT_HANDLER(name) \
    __attribute__((weak, noreturn)) void name(void) \
    {                                              \
        for (;;) {                                 \
        }                                          \
    }

// Each line expands to a complete function definition, hence no semicolon. The names stand inside
// extern "C", and a replacement must have C linkage too: a handler defined as plain C++ gets a
// mangled name, the link still succeeds and the weak loop stays in the table. Once entered, a loop
// never returns, so its interrupt stays active and main as well as interrupts of the same or lower
// urgency no longer run. TIM8_UP_TIM13_IRQHandler is among these defaults although warte_1us uses
// TIM13: that function polls the update flag and does not enable the timer's interrupt.
DEFAULT_HANDLER(WWDG_IRQHandler)
DEFAULT_HANDLER(PVD_AVD_IRQHandler)
DEFAULT_HANDLER(TAMP_STAMP_IRQHandler)
DEFAULT_HANDLER(RTC_WKUP_IRQHandler)
DEFAULT_HANDLER(FLASH_IRQHandler)
DEFAULT_HANDLER(RCC_IRQHandler)
DEFAULT_HANDLER(EXTI0_IRQHandler)
DEFAULT_HANDLER(EXTI1_IRQHandler)
DEFAULT_HANDLER(EXTI2_IRQHandler)
DEFAULT_HANDLER(EXTI3_IRQHandler)
DEFAULT_HANDLER(EXTI4_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream0_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream1_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream2_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream3_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream4_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream5_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream6_IRQHandler)
DEFAULT_HANDLER(ADC_IRQHandler)
DEFAULT_HANDLER(FDCAN1_IT0_IRQHandler)
DEFAULT_HANDLER(FDCAN2_IT0_IRQHandler)
DEFAULT_HANDLER(FDCAN1_IT1_IRQHandler)
DEFAULT_HANDLER(FDCAN2_IT1_IRQHandler)
DEFAULT_HANDLER(EXTI9_5_IRQHandler)
DEFAULT_HANDLER(TIM1_BRK_IRQHandler)
DEFAULT_HANDLER(TIM1_UP_IRQHandler)
DEFAULT_HANDLER(TIM1_TRG_COM_IRQHandler)
DEFAULT_HANDLER(TIM1_CC_IRQHandler)
DEFAULT_HANDLER(TIM2_IRQHandler)
DEFAULT_HANDLER(TIM3_IRQHandler)
DEFAULT_HANDLER(TIM4_IRQHandler)
DEFAULT_HANDLER(I2C1_EV_IRQHandler)
DEFAULT_HANDLER(I2C1_ER_IRQHandler)
DEFAULT_HANDLER(I2C2_EV_IRQHandler)
DEFAULT_HANDLER(I2C2_ER_IRQHandler)
DEFAULT_HANDLER(SPI1_IRQHandler)
DEFAULT_HANDLER(SPI2_IRQHandler)
DEFAULT_HANDLER(USART1_IRQHandler)
DEFAULT_HANDLER(USART2_IRQHandler)
DEFAULT_HANDLER(EXTI15_10_IRQHandler)
DEFAULT_HANDLER(RTC_Alarm_IRQHandler)
DEFAULT_HANDLER(TIM8_BRK_TIM12_IRQHandler)
DEFAULT_HANDLER(TIM8_UP_TIM13_IRQHandler)
DEFAULT_HANDLER(TIM8_TRG_COM_TIM14_IRQHandler)
DEFAULT_HANDLER(TIM8_CC_IRQHandler)
DEFAULT_HANDLER(DMA1_Stream7_IRQHandler)
DEFAULT_HANDLER(FMC_IRQHandler)
DEFAULT_HANDLER(SDMMC1_IRQHandler)
DEFAULT_HANDLER(TIM5_IRQHandler)
DEFAULT_HANDLER(SPI3_IRQHandler)
DEFAULT_HANDLER(UART4_IRQHandler)
DEFAULT_HANDLER(UART5_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream0_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream1_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream2_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream3_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream4_IRQHandler)
DEFAULT_HANDLER(ETH_IRQHandler)
DEFAULT_HANDLER(ETH_WKUP_IRQHandler)
DEFAULT_HANDLER(FDCAN_CAL_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream5_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream6_IRQHandler)
DEFAULT_HANDLER(DMA2_Stream7_IRQHandler)
DEFAULT_HANDLER(USART6_IRQHandler)
DEFAULT_HANDLER(I2C3_EV_IRQHandler)
DEFAULT_HANDLER(I2C3_ER_IRQHandler)
DEFAULT_HANDLER(OTG_HS_EP1_OUT_IRQHandler)
DEFAULT_HANDLER(OTG_HS_EP1_IN_IRQHandler)
DEFAULT_HANDLER(OTG_HS_WKUP_IRQHandler)
DEFAULT_HANDLER(OTG_HS_IRQHandler)
DEFAULT_HANDLER(DCMI_IRQHandler)
DEFAULT_HANDLER(CRYP_IRQHandler)
DEFAULT_HANDLER(HASH_RNG_IRQHandler)
DEFAULT_HANDLER(FPU_IRQHandler)
DEFAULT_HANDLER(UART7_IRQHandler)
DEFAULT_HANDLER(UART8_IRQHandler)
DEFAULT_HANDLER(SPI4_IRQHandler)
DEFAULT_HANDLER(SPI5_IRQHandler)
DEFAULT_HANDLER(SPI6_IRQHandler)
DEFAULT_HANDLER(SAI1_IRQHandler)
DEFAULT_HANDLER(LTDC_IRQHandler)
DEFAULT_HANDLER(LTDC_ER_IRQHandler)
DEFAULT_HANDLER(DMA2D_IRQHandler)
DEFAULT_HANDLER(SAI2_IRQHandler)
DEFAULT_HANDLER(QUADSPI_IRQHandler)
DEFAULT_HANDLER(LPTIM1_IRQHandler)
DEFAULT_HANDLER(CEC_IRQHandler)
DEFAULT_HANDLER(I2C4_EV_IRQHandler)
DEFAULT_HANDLER(I2C4_ER_IRQHandler)
DEFAULT_HANDLER(SPDIF_RX_IRQHandler)
DEFAULT_HANDLER(OTG_FS_EP1_OUT_IRQHandler)
DEFAULT_HANDLER(OTG_FS_EP1_IN_IRQHandler)
DEFAULT_HANDLER(OTG_FS_WKUP_IRQHandler)
DEFAULT_HANDLER(OTG_FS_IRQHandler)
DEFAULT_HANDLER(DMAMUX1_OVR_IRQHandler)
DEFAULT_HANDLER(HRTIM1_Master_IRQHandler)
DEFAULT_HANDLER(HRTIM1_TIMA_IRQHandler)
DEFAULT_HANDLER(HRTIM1_TIMB_IRQHandler)
DEFAULT_HANDLER(HRTIM1_TIMC_IRQHandler)
DEFAULT_HANDLER(HRTIM1_TIMD_IRQHandler)
DEFAULT_HANDLER(HRTIM1_TIME_IRQHandler)
DEFAULT_HANDLER(HRTIM1_FLT_IRQHandler)
DEFAULT_HANDLER(DFSDM1_FLT0_IRQHandler)
DEFAULT_HANDLER(DFSDM1_FLT1_IRQHandler)
DEFAULT_HANDLER(DFSDM1_FLT2_IRQHandler)
DEFAULT_HANDLER(DFSDM1_FLT3_IRQHandler)
DEFAULT_HANDLER(SAI3_IRQHandler)
DEFAULT_HANDLER(SWPMI1_IRQHandler)
DEFAULT_HANDLER(TIM17_IRQHandler)
DEFAULT_HANDLER(MDIOS_WKUP_IRQHandler)
DEFAULT_HANDLER(MDIOS_IRQHandler)
DEFAULT_HANDLER(JPEG_IRQHandler)
DEFAULT_HANDLER(MDMA_IRQHandler)
DEFAULT_HANDLER(SDMMC2_IRQHandler)
DEFAULT_HANDLER(HSEM1_IRQHandler)
DEFAULT_HANDLER(ADC3_IRQHandler)
DEFAULT_HANDLER(DMAMUX2_OVR_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel0_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel1_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel2_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel3_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel4_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel5_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel6_IRQHandler)
DEFAULT_HANDLER(BDMA_Channel7_IRQHandler)
DEFAULT_HANDLER(COMP1_IRQHandler)
DEFAULT_HANDLER(LPTIM2_IRQHandler)
DEFAULT_HANDLER(LPTIM3_IRQHandler)
DEFAULT_HANDLER(LPTIM4_IRQHandler)
DEFAULT_HANDLER(LPTIM5_IRQHandler)
DEFAULT_HANDLER(LPUART1_IRQHandler)
DEFAULT_HANDLER(CRS_IRQHandler)
DEFAULT_HANDLER(ECC_IRQHandler)
DEFAULT_HANDLER(SAI4_IRQHandler)
DEFAULT_HANDLER(WAKEUP_PIN_IRQHandler)
#undef DEFAULT_HANDLER

using Vector = void (*)(void);
// The bound is 16 core words plus interrupts 0 to 149, which makes 166. For example, USART3 is
// interrupt 39, so its handler is word 16 + 39 = 55 at byte offset 220 (0xDC); with VTOR set to
// 0x08000000 by SystemInit the core fetches it from 0x080000DC. VTOR needs the table aligned to
// its size rounded up to a power of two, here 664 bytes to 1024, so a table moved elsewhere must
// keep to a multiple of 1024.
extern const Vector __vector_table[166];  // a const definition alone would be local

// Word 0 is the initial stack pointer, words 1 to 15 the core exceptions,
// word 16 + n interrupt n; reserved positions hold 0.
__attribute__((section(".isr_vector"), used)) const Vector __vector_table[166] = {
    reinterpret_cast<Vector>(&_stack_top),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    nullptr,  // 7: reserved
    nullptr,  // 8: reserved
    nullptr,  // 9: reserved
    nullptr,  // 10: reserved
    SVC_Handler,
    DebugMon_Handler,
    nullptr,  // 13: reserved
    PendSV_Handler,
    SysTick_Handler,
    WWDG_IRQHandler,  // 0
    PVD_AVD_IRQHandler,  // 1
    TAMP_STAMP_IRQHandler,  // 2
    RTC_WKUP_IRQHandler,  // 3
    FLASH_IRQHandler,  // 4
    RCC_IRQHandler,  // 5
    EXTI0_IRQHandler,  // 6
    EXTI1_IRQHandler,  // 7
    EXTI2_IRQHandler,  // 8
    EXTI3_IRQHandler,  // 9
    EXTI4_IRQHandler,  // 10
    DMA1_Stream0_IRQHandler,  // 11
    DMA1_Stream1_IRQHandler,  // 12
    DMA1_Stream2_IRQHandler,  // 13
    DMA1_Stream3_IRQHandler,  // 14
    DMA1_Stream4_IRQHandler,  // 15
    DMA1_Stream5_IRQHandler,  // 16
    DMA1_Stream6_IRQHandler,  // 17
    ADC_IRQHandler,  // 18
    FDCAN1_IT0_IRQHandler,  // 19
    FDCAN2_IT0_IRQHandler,  // 20
    FDCAN1_IT1_IRQHandler,  // 21
    FDCAN2_IT1_IRQHandler,  // 22
    EXTI9_5_IRQHandler,  // 23
    TIM1_BRK_IRQHandler,  // 24
    TIM1_UP_IRQHandler,  // 25
    TIM1_TRG_COM_IRQHandler,  // 26
    TIM1_CC_IRQHandler,  // 27
    TIM2_IRQHandler,  // 28
    TIM3_IRQHandler,  // 29
    TIM4_IRQHandler,  // 30
    I2C1_EV_IRQHandler,  // 31
    I2C1_ER_IRQHandler,  // 32
    I2C2_EV_IRQHandler,  // 33
    I2C2_ER_IRQHandler,  // 34
    SPI1_IRQHandler,  // 35
    SPI2_IRQHandler,  // 36
    USART1_IRQHandler,  // 37
    USART2_IRQHandler,  // 38
    USART3_IRQHandler,  // 39
    EXTI15_10_IRQHandler,  // 40
    RTC_Alarm_IRQHandler,  // 41
    nullptr,  // 42: reserved
    TIM8_BRK_TIM12_IRQHandler,  // 43
    TIM8_UP_TIM13_IRQHandler,  // 44
    TIM8_TRG_COM_TIM14_IRQHandler,  // 45
    TIM8_CC_IRQHandler,  // 46
    DMA1_Stream7_IRQHandler,  // 47
    FMC_IRQHandler,  // 48
    SDMMC1_IRQHandler,  // 49
    TIM5_IRQHandler,  // 50
    SPI3_IRQHandler,  // 51
    UART4_IRQHandler,  // 52
    UART5_IRQHandler,  // 53
    TIM6_DAC_IRQHandler,  // 54
    TIM7_IRQHandler,  // 55
    DMA2_Stream0_IRQHandler,  // 56
    DMA2_Stream1_IRQHandler,  // 57
    DMA2_Stream2_IRQHandler,  // 58
    DMA2_Stream3_IRQHandler,  // 59
    DMA2_Stream4_IRQHandler,  // 60
    ETH_IRQHandler,  // 61
    ETH_WKUP_IRQHandler,  // 62
    FDCAN_CAL_IRQHandler,  // 63
    nullptr,  // 64: reserved
    nullptr,  // 65: reserved
    nullptr,  // 66: reserved
    nullptr,  // 67: reserved
    DMA2_Stream5_IRQHandler,  // 68
    DMA2_Stream6_IRQHandler,  // 69
    DMA2_Stream7_IRQHandler,  // 70
    USART6_IRQHandler,  // 71
    I2C3_EV_IRQHandler,  // 72
    I2C3_ER_IRQHandler,  // 73
    OTG_HS_EP1_OUT_IRQHandler,  // 74
    OTG_HS_EP1_IN_IRQHandler,  // 75
    OTG_HS_WKUP_IRQHandler,  // 76
    OTG_HS_IRQHandler,  // 77
    DCMI_IRQHandler,  // 78
    CRYP_IRQHandler,  // 79
    HASH_RNG_IRQHandler,  // 80
    FPU_IRQHandler,  // 81
    UART7_IRQHandler,  // 82
    UART8_IRQHandler,  // 83
    SPI4_IRQHandler,  // 84
    SPI5_IRQHandler,  // 85
    SPI6_IRQHandler,  // 86
    SAI1_IRQHandler,  // 87
    LTDC_IRQHandler,  // 88
    LTDC_ER_IRQHandler,  // 89
    DMA2D_IRQHandler,  // 90
    SAI2_IRQHandler,  // 91
    QUADSPI_IRQHandler,  // 92
    LPTIM1_IRQHandler,  // 93
    CEC_IRQHandler,  // 94
    I2C4_EV_IRQHandler,  // 95
    I2C4_ER_IRQHandler,  // 96
    SPDIF_RX_IRQHandler,  // 97
    OTG_FS_EP1_OUT_IRQHandler,  // 98
    OTG_FS_EP1_IN_IRQHandler,  // 99
    OTG_FS_WKUP_IRQHandler,  // 100
    OTG_FS_IRQHandler,  // 101
    DMAMUX1_OVR_IRQHandler,  // 102
    HRTIM1_Master_IRQHandler,  // 103
    HRTIM1_TIMA_IRQHandler,  // 104
    HRTIM1_TIMB_IRQHandler,  // 105
    HRTIM1_TIMC_IRQHandler,  // 106
    HRTIM1_TIMD_IRQHandler,  // 107
    HRTIM1_TIME_IRQHandler,  // 108
    HRTIM1_FLT_IRQHandler,  // 109
    DFSDM1_FLT0_IRQHandler,  // 110
    DFSDM1_FLT1_IRQHandler,  // 111
    DFSDM1_FLT2_IRQHandler,  // 112
    DFSDM1_FLT3_IRQHandler,  // 113
    SAI3_IRQHandler,  // 114
    SWPMI1_IRQHandler,  // 115
    TIM15_IRQHandler,  // 116
    TIM16_IRQHandler,  // 117
    TIM17_IRQHandler,  // 118
    MDIOS_WKUP_IRQHandler,  // 119
    MDIOS_IRQHandler,  // 120
    JPEG_IRQHandler,  // 121
    MDMA_IRQHandler,  // 122
    nullptr,  // 123: reserved
    SDMMC2_IRQHandler,  // 124
    HSEM1_IRQHandler,  // 125
    nullptr,  // 126: reserved
    ADC3_IRQHandler,  // 127
    DMAMUX2_OVR_IRQHandler,  // 128
    BDMA_Channel0_IRQHandler,  // 129
    BDMA_Channel1_IRQHandler,  // 130
    BDMA_Channel2_IRQHandler,  // 131
    BDMA_Channel3_IRQHandler,  // 132
    BDMA_Channel4_IRQHandler,  // 133
    BDMA_Channel5_IRQHandler,  // 134
    BDMA_Channel6_IRQHandler,  // 135
    BDMA_Channel7_IRQHandler,  // 136
    COMP1_IRQHandler,  // 137
    LPTIM2_IRQHandler,  // 138
    LPTIM3_IRQHandler,  // 139
    LPTIM4_IRQHandler,  // 140
    LPTIM5_IRQHandler,  // 141
    LPUART1_IRQHandler,  // 142
    nullptr,  // 143: reserved
    CRS_IRQHandler,  // 144
    ECC_IRQHandler,  // 145
    SAI4_IRQHandler,  // 146
    nullptr,  // 147: reserved
    nullptr,  // 148: reserved
    WAKEUP_PIN_IRQHandler,  // 149
};

// 166 words are 664 bytes (0x298), which holds only where a function pointer takes 4 bytes; a
// build with 8-byte pointers stops here. The assertion covers the size, not the order or the
// number of initialisers: the array bound fixes the length, and C++ fills entries left out at the
// end with null. A row removed from the middle would therefore move every later handler up by one
// position and still compile. The number beside each row is what to compare with the device's
// interrupt list when the table is edited.
static_assert(sizeof __vector_table == 166 * 4, "166 words");

}  // extern "C"
