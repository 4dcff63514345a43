// Test image: the thread keeps its whole floating-point state in D0-D7
// (S0-S15) through a loop, while TIM7_IRQHandler, pended by the test between
// any two blocks of that loop, overwrites the same registers and the rounding
// mode. The result is the host's, bit for bit, only if every exception entry
// stacks the FP state and every return restores it. TIM2_IRQHandler uses no
// FP instruction: it finds the FP state's preservation still pending.
#include "stm32h7xx.h"

extern "C" {

// D0-D7 at the start: x, y, z, a scratch, then the constants r, 1, c, k.
// Read by the test, which computes the same steps on the host.
extern const double fp_start[8];
const double fp_start[8] = {0.2718281828459045, 0.0, 0.5, 0.0, 3.9, 1.0, 0.0625, 0.999};
extern const uint32_t fp_steps;
const uint32_t fp_steps = 40;

double fp_state[8];            // D0-D7 after the last step
volatile uint32_t fp_done;     // 1 once fp_state holds them
volatile uint32_t fp_entries;  // entries of the handler
volatile uint32_t tim2_entries, tim2_pending;  // entries of TIM2's, and those that found FPCCR.LSPACT set
volatile uint32_t tim2_fpcar;                  // FPCAR at its last entry
volatile uint32_t tim2_ipsr;                   // IPSR in its handler
volatile uint32_t thread_ipsr = 0xFFFFFFFF;    // IPSR back in the thread, after the loop

// One step: x <- r x (1 - x), y <- y + x, z <- (z + c y) k. The logistic map
// at r = 3.9 is chaotic: a single wrong bit anywhere shows in the end state.
// Each operation is a block of its own (the branches end them), so that the
// test can preempt between any two.
__attribute__((noinline)) void fp_compute(void)
{
    uint32_t n;
    asm volatile(
        "ldr    %[n], [%[steps]]\n"
        "vldmia %[start], {d0-d7}\n"
        "1: vsub.f64 d3, d5, d0\n"
        "b 2f\n"
        "2: vmul.f64 d0, d0, d3\n"
        "b 3f\n"
        "3: vmul.f64 d0, d0, d4\n"
        "b 4f\n"
        "4: vadd.f64 d1, d1, d0\n"
        "b 5f\n"
        "5: vmul.f64 d3, d1, d6\n"
        "b 6f\n"
        "6: vadd.f64 d2, d2, d3\n"
        "b 7f\n"
        "7: vmul.f64 d2, d2, d7\n"
        "subs   %[n], %[n], #1\n"
        "bne    1b\n"
        "vstmia %[state], {d0-d7}\n"
        : [n] "=&r"(n)
        : [start] "r"(fp_start), [steps] "r"(&fp_steps), [state] "r"(fp_state)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "cc", "memory");
}

// Uses S0-S15 as its own and rounds toward zero: nothing of the thread's
// state survives here unless the exception entry saved it.
void TIM7_IRQHandler(void)
{
    static const double clobber[8] = {-1.5, 2.25, 1e300, -3.0, 0.1, 7.0, -0.0, 4.5};
    asm volatile(
        "vldmia %[clobber], {d0-d7}\n"
        "vmul.f64 d0, d1, d2\n"
        "vmsr   fpscr, %[rz]\n"
        :
        : [clobber] "r"(clobber), [rz] "r"(0x02C00000u)
        : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "memory");
    fp_entries = fp_entries + 1;
}

void TIM2_IRQHandler(void)
{
    tim2_entries = tim2_entries + 1;
    tim2_pending = tim2_pending + (SCB->FPCCR & 1u);
    tim2_fpcar = SCB->FPCAR;
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    tim2_ipsr = ipsr;
}

}  // extern "C"

int main(void)
{
    NVIC_SetPriority(TIM7_IRQn, 0);
    NVIC_EnableIRQ(TIM7_IRQn);
    NVIC_SetPriority(TIM2_IRQn, 0);
    NVIC_EnableIRQ(TIM2_IRQn);
    fp_compute();
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    thread_ipsr = ipsr;
    fp_done = 1;
    for (;;) {
        __NOP();
    }
}
