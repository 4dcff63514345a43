// Test image: an LDREX/STREX increment that counts its failed stores, and a
// section run with BASEPRI raised. The test pends interrupts from outside:
// between any two blocks of the increment (every exception entry and return
// clears the exclusive monitor, so a preempted STREX must fail even though
// the handlers leave the word alone), and inside the masked section (TIM7,
// priority 5, must wait for BASEPRI 5 to drop; TIM2, priority 1, must not).
#include "stm32h7xx.h"

extern "C" {

volatile uint32_t excl_word;       // incremented by the thread only
volatile uint32_t excl_failures;   // STREX that did not store
volatile uint32_t tim7_entries, tim2_entries;
volatile uint32_t tim7_in_section = 0xFFFFFFFF, tim2_in_section = 0xFFFFFFFF;
volatile uint32_t masks_done;
extern const uint32_t excl_rounds;
const uint32_t excl_rounds = 20;

// One increment: every step its own block (the branches end them), so that
// the test can preempt between LDREX and STREX at each point.
__attribute__((noinline)) void exclusive_increments(void)
{
    // Read from flash (the test reads it there too), not folded in.
    const uint32_t rounds = *static_cast<const volatile uint32_t*>(&excl_rounds);
    for (uint32_t i = 0; i < rounds; ++i) {
        uint32_t value, failed;
        asm volatile(
            "1: ldrex  %[v], [%[w]]\n"
            "b 2f\n"
            "2: add    %[v], %[v], #1\n"
            "b 3f\n"
            "3: strex  %[f], %[v], [%[w]]\n"
            "b 4f\n"
            "4: cmp    %[f], #0\n"
            "beq    5f\n"
            "ldr    %[v], [%[n]]\n"
            "add    %[v], %[v], #1\n"
            "str    %[v], [%[n]]\n"
            "b 1b\n"
            "5:\n"
            : [v] "=&r"(value), [f] "=&r"(failed)
            : [w] "r"(&excl_word), [n] "r"(&excl_failures)
            : "cc", "memory");
    }
}

// With BASEPRI at priority 5 the test pends both interrupts here; what had
// run by the end of the section is noted before the mask drops.
__attribute__((noinline)) void masked_section(void)
{
    asm volatile("msr basepri, %0\n isb" ::"r"(5u << 4) : "memory");
    asm volatile("b 1f\n1: b 2f\n2: b 3f\n3:\n" ::: "memory");  // blocks for the test to pend in
    tim7_in_section = tim7_entries;
    tim2_in_section = tim2_entries;
    asm volatile("msr basepri, %0\n isb" ::"r"(0u) : "memory");
}

void TIM7_IRQHandler(void) { tim7_entries = tim7_entries + 1; }
void TIM2_IRQHandler(void) { tim2_entries = tim2_entries + 1; }

}  // extern "C"


int main(void)
{
    NVIC_SetPriority(TIM7_IRQn, 5);
    NVIC_SetPriority(TIM2_IRQn, 1);
    NVIC_EnableIRQ(TIM7_IRQn);
    NVIC_EnableIRQ(TIM2_IRQn);
    exclusive_increments();
    masked_section();
    masks_done = 1;
    for (;;) {
        __NOP();
    }
}
