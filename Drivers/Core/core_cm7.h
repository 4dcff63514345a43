// Cortex-M7 core peripherals and core support functions: NVIC, SCB (with the
// cache maintenance registers), SysTick. Written from the ARMv7-M architecture
// reference manual's System Control Space map and the Cortex-M7 cache
// identification registers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "device_access.h"

// Maps the core's interrupt controller, system control block and SysTick as register structs, and
// builds on them inline calls that enable and prioritise interrupts, turn on the caches and start
// a periodic tick. The functions keep no state of their own; they work through NVIC, SCB and
// SysTick on either back-end. IRQn_Type and __NVIC_PRIO_BITS must be defined before this point. A
// non-negative interrupt number selects an NVIC register; a negative one is a core exception,
// which only the priority calls act on.
typedef struct {
    REG32 ISER[8];         // 0x000
    REG32 RESERVED0[24];
    REG32 ICER[8];         // 0x080
    REG32 RESERVED1[24];
    REG32 ISPR[8];         // 0x100
    REG32 RESERVED2[24];
    REG32 ICPR[8];         // 0x180
    REG32 RESERVED3[24];
    REG32 IABR[8];         // 0x200
    REG32 RESERVED4[56];
    REG8 IP[240];          // 0x300
    REG32 RESERVED5[644];
    REG32 STIR;            // 0xE00
} NVIC_Type;

typedef struct {
    REG32 CPUID;       // 0x000
    REG32 ICSR;        // 0x004
    REG32 VTOR;        // 0x008
    REG32 AIRCR;       // 0x00C
    REG32 SCR;         // 0x010
    REG32 CCR;         // 0x014
    // Byte n belongs to exception n + 4, so SysTick, exception 15, is SHPR[11].
    REG8 SHPR[12];     // 0x018: priorities of exceptions 4 to 15
    REG32 SHCSR;       // 0x024
    REG32 CFSR;        // 0x028
    REG32 HFSR;        // 0x02C
    REG32 DFSR;        // 0x030
    REG32 MMFAR;       // 0x034
    REG32 BFAR;        // 0x038
    REG32 AFSR;        // 0x03C
    REG32 ID_PFR[2];   // 0x040
    REG32 ID_DFR;      // 0x048
    REG32 ID_AFR;      // 0x04C
    REG32 ID_MFR[4];   // 0x050
    REG32 ID_ISAR[5];  // 0x060
    REG32 RESERVED0[1];
    REG32 CLIDR;       // 0x078
    REG32 CTR;         // 0x07C
    REG32 CCSIDR;      // 0x080
    REG32 CSSELR;      // 0x084
    REG32 CPACR;       // 0x088
    REG32 RESERVED3[93];
    // SCB_BASE + 0x200 and NVIC_BASE + 0xE00 are both 0xE000EF00: the same register as STIR in
    // NVIC_Type.
    REG32 STIR;        // 0x200
    REG32 RESERVED4[12];
    REG32 FPCCR;       // 0x234
    REG32 FPCAR;       // 0x238
    REG32 FPDSCR;      // 0x23C
    REG32 MVFR0;       // 0x240
    REG32 MVFR1;       // 0x244
    REG32 MVFR2;       // 0x248
    REG32 RESERVED5[1];
    REG32 ICIALLU;     // 0x250
    REG32 RESERVED6[1];
    REG32 ICIMVAU;     // 0x258
    REG32 DCIMVAC;     // 0x25C
    REG32 DCISW;       // 0x260
    REG32 DCCMVAU;     // 0x264
    REG32 DCCMVAC;     // 0x268
    REG32 DCCSW;       // 0x26C
    REG32 DCCIMVAC;    // 0x270
    REG32 DCCISW;      // 0x274
} SCB_Type;

typedef struct {
    REG32 CTRL;   // 0x00
    REG32 LOAD;   // 0x04
    REG32 VAL;    // 0x08
    REG32 CALIB;  // 0x0C
} SysTick_Type;

// The reserved arrays carry the gaps, so a wrong length there shifts the later fields and stops
// the build here.
static_assert(offsetof(NVIC_Type, ICER) == 0x080 && offsetof(NVIC_Type, ISPR) == 0x100 &&
              offsetof(NVIC_Type, ICPR) == 0x180 && offsetof(NVIC_Type, IABR) == 0x200 &&
              offsetof(NVIC_Type, IP) == 0x300 && offsetof(NVIC_Type, STIR) == 0xE00,
              "NVIC register map");
static_assert(offsetof(SCB_Type, VTOR) == 0x008 && offsetof(SCB_Type, AIRCR) == 0x00C &&
              offsetof(SCB_Type, CCR) == 0x014 && offsetof(SCB_Type, SHPR) == 0x018 &&
              offsetof(SCB_Type, SHCSR) == 0x024 && offsetof(SCB_Type, CLIDR) == 0x078 &&
              offsetof(SCB_Type, CCSIDR) == 0x080 && offsetof(SCB_Type, CSSELR) == 0x084 &&
              offsetof(SCB_Type, CPACR) == 0x088 && offsetof(SCB_Type, STIR) == 0x200 &&
              offsetof(SCB_Type, FPCCR) == 0x234 && offsetof(SCB_Type, FPCAR) == 0x238 &&
              offsetof(SCB_Type, MVFR0) == 0x240 && offsetof(SCB_Type, ICIALLU) == 0x250 &&
              offsetof(SCB_Type, DCISW) == 0x260 && offsetof(SCB_Type, DCCISW) == 0x274,
              "SCB register map");
static_assert(offsetof(SysTick_Type, VAL) == 0x08, "SysTick register map");

#define SCS_BASE     0xE000E000U
#define SysTick_BASE (SCS_BASE + 0x0010U)
#define NVIC_BASE    (SCS_BASE + 0x0100U)
#define SCB_BASE     (SCS_BASE + 0x0D00U)

// The pointer is computed at each use; on the host that adds window_base, so reserve_window() must
// have run first.
#define SCB     DEVICE_BLOCK(SCB_Type, SCB_BASE)
#define SysTick DEVICE_BLOCK(SysTick_Type, SysTick_BASE)
#define NVIC    DEVICE_BLOCK(NVIC_Type, NVIC_BASE)

#define SCB_AIRCR_VECTKEY_Pos  16U
#define SCB_AIRCR_VECTKEY_Msk  (0xFFFFU << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7U << 8)
#define SCB_CCR_DC_Msk         (1U << 16)
#define SCB_CCR_IC_Msk         (1U << 17)
#define SCB_CCSIDR_NUMSETS_Pos 13U
#define SCB_CCSIDR_NUMSETS_Msk (0x7FFFU << 13)
#define SCB_CCSIDR_ASSOC_Pos   3U
#define SCB_CCSIDR_ASSOC_Msk   (0x3FFU << 3)
// The set index starts above the 5 offset bits of a 32-byte line; the way takes the top 2 bits,
// enough for 4 ways.
#define SCB_DCISW_SET_Pos      5U
#define SCB_DCISW_SET_Msk      (0x1FFU << 5)
#define SCB_DCISW_WAY_Pos      30U
#define SCB_DCISW_WAY_Msk      (3U << 30)

#define SysTick_CTRL_ENABLE_Msk    (1U << 0)
#define SysTick_CTRL_TICKINT_Msk   (1U << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1U << 2)
#define SysTick_CTRL_COUNTFLAG_Msk (1U << 16)
#define SysTick_LOAD_RELOAD_Msk    0xFFFFFFU

// ---------------------------------------------------------------- interrupts
static inline void __NVIC_EnableIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        const uint32_t n = static_cast<uint32_t>(IRQn);
        // Zero bits have no effect in ISER, so a plain write leaves other interrupts alone.
        // Interrupt 117 becomes word 3, bit 21.
        NVIC->ISER[n >> 5] = 1U << (n & 0x1FU);
    }
}

static inline void __NVIC_DisableIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        const uint32_t n = static_cast<uint32_t>(IRQn);
        // Keep this a plain write: ICER reads back the enabled interrupts, so |= would disable the
        // whole word.
        NVIC->ICER[n >> 5] = 1U << (n & 0x1FU);
        // The barriers let the disable take effect before the caller goes on.
        __DSB();
        __ISB();
    }
}

// A negative IRQn must be -12 or higher, here and in __NVIC_GetPriority(); below that the SHPR
// index wraps under 0.
static inline void __NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority)
{
    // Priority sits in the top bits of the byte: 5 is stored as 0x50. Values above 15 lose their
    // high bits, so 16 would become 0, the most urgent.
    const uint8_t byte = static_cast<uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
    if (static_cast<int32_t>(IRQn) >= 0) {
        NVIC->IP[static_cast<uint32_t>(IRQn)] = byte;
    } else {
        // Exceptions 4 to 15 live in the system handler priority bytes.
        SCB->SHPR[(static_cast<uint32_t>(IRQn) & 0xFU) - 4U] = byte;
    }
}

static inline uint32_t __NVIC_GetPriority(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        return static_cast<uint32_t>(NVIC->IP[static_cast<uint32_t>(IRQn)]) >> (8U - __NVIC_PRIO_BITS);
    }
    return static_cast<uint32_t>(SCB->SHPR[(static_cast<uint32_t>(IRQn) & 0xFU) - 4U]) >>
           (8U - __NVIC_PRIO_BITS);
}

static inline void __NVIC_SetPriorityGrouping(uint32_t group)
{
    uint32_t value = SCB->AIRCR;
    // VECTKEY reads back as a different value from the key a write needs, so it is cleared with
    // the old group. Without 0x5FA in that field the core ignores the write.
    value &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    value |= (0x5FAU << SCB_AIRCR_VECTKEY_Pos) | ((group & 7U) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = value;
}

#define NVIC_EnableIRQ __NVIC_EnableIRQ
#define NVIC_DisableIRQ __NVIC_DisableIRQ
#define NVIC_SetPriority __NVIC_SetPriority
#define NVIC_GetPriority __NVIC_GetPriority
#define NVIC_SetPriorityGrouping __NVIC_SetPriorityGrouping

// -------------------------------------------------------------------- caches
static inline void SCB_EnableICache(void)
{
    __DSB();
    __ISB();
    SCB->ICIALLU = 0U;  // invalidate the whole instruction cache
    // The invalidation must finish before the enable bit is set, or stale lines could be fetched.
    __DSB();
    __ISB();
    SCB->CCR |= SCB_CCR_IC_Msk;
    __DSB();
    __ISB();
}

// Call this only while the data cache is off; otherwise the invalidation would drop writes that
// have not reached memory.
static inline void SCB_EnableDCache(void)
{
    SCB->CSSELR = 0U;  // level 1 data cache
    __DSB();
    const uint32_t ccsidr = SCB->CCSIDR;

    // Invalidate, not clean: whatever the cache holds at reset is discarded.
    uint32_t sets = (ccsidr & SCB_CCSIDR_NUMSETS_Msk) >> SCB_CCSIDR_NUMSETS_Pos;
    // NUMSETS and ASSOC hold counts minus one, so both loops include 0. Values of 127 and 3 give
    // 128 * 4 = 512 writes.
    do {
        uint32_t ways = (ccsidr & SCB_CCSIDR_ASSOC_Msk) >> SCB_CCSIDR_ASSOC_Pos;
        do {
            SCB->DCISW = ((sets << SCB_DCISW_SET_Pos) & SCB_DCISW_SET_Msk) |
                         ((ways << SCB_DCISW_WAY_Pos) & SCB_DCISW_WAY_Msk);
        } while (ways-- != 0U);
    } while (sets-- != 0U);
    __DSB();

    SCB->CCR |= SCB_CCR_DC_Msk;
    __DSB();
    __ISB();
}

// ------------------------------------------------------------------- SysTick
static inline uint32_t SysTick_Config(uint32_t ticks)
{
    // A ticks of 0 wraps to 0xFFFFFFFF and is refused too.
    if ((ticks - 1U) > SysTick_LOAD_RELOAD_Msk) {
        return 1U;
    }
    SysTick->LOAD = ticks - 1U;
    // The lowest priority, 15 with 4 bits; unlike hal_intern::init_tick(), this leaves uwTickPrio
    // alone.
    __NVIC_SetPriority(SysTick_IRQn, (1U << __NVIC_PRIO_BITS) - 1U);
    // Writing VAL clears the counter, so the first period starts from the new LOAD.
    SysTick->VAL = 0U;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0U;
}
