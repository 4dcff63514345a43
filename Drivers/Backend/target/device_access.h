// Target back-end: registers are plain volatile words at the device addresses,
// and the core intrinsics are the real instructions.
#pragma once
#include <stdint.h>

typedef volatile uint32_t REG32;
typedef volatile uint8_t REG8;

#define DEVICE_BLOCK(type, address) (reinterpret_cast<type*>(address))

static inline __attribute__((always_inline)) void __NOP(void) { __asm volatile("nop"); }
static inline __attribute__((always_inline)) void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline __attribute__((always_inline)) void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
static inline __attribute__((always_inline)) void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }

static inline __attribute__((always_inline)) uint32_t __get_FPSCR(void)
{
    uint32_t value;
    __asm volatile("vmrs %0, fpscr" : "=r"(value));
    return value;
}

static inline __attribute__((always_inline)) void __set_FPSCR(uint32_t value)
{
    __asm volatile("vmsr fpscr, %0" ::"r"(value) : "vfpcc", "memory");
}

static inline __attribute__((always_inline)) uint32_t __LDREXW(volatile uint32_t* address)
{
    uint32_t value;
    __asm volatile("ldrex %0, %1" : "=r"(value) : "Q"(*address));
    return value;
}

// Returns 0 when the store took place, 1 when the exclusive reservation was lost.
static inline __attribute__((always_inline)) uint32_t __STREXW(uint32_t value, volatile uint32_t* address)
{
    uint32_t failed;
    __asm volatile("strex %0, %2, %1" : "=&r"(failed), "=Q"(*address) : "r"(value));
    return failed;
}

static inline __attribute__((always_inline)) void __CLREX(void) { __asm volatile("clrex" ::: "memory"); }
