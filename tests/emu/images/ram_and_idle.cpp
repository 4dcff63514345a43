// Test image: loops that look idle but are not, and code that runs from RAM.
// Each of the first three loops ends its iterations with the same core
// registers, yet changes something else on every one: an FP register, a word
// of the AXI SRAM, a word of the DTCM. None may be counted instead of
// emulated. The fourth loop is truly idle. Each loop waits for the next
// entry of TIM7_IRQHandler (pended by the test). Then a function is copied
// into the AXI SRAM, called, rewritten and called again.
#include "stm32h7xx.h"

extern "C" {

volatile uint32_t phase;  // entries of TIM7_IRQHandler
double fp_sum;            // iterations of the FP loop, counted in D0
uint32_t dtcm_count;      // iterations of the DTCM loop
uint32_t ram_results[2];  // the function in RAM, before and after its rewrite
volatile uint32_t done;

// Away from the function copied to the start of the AXI SRAM.
uint32_t* const axi_count = reinterpret_cast<uint32_t*>(0x24000100);
uint16_t* const ram_code = reinterpret_cast<uint16_t*>(0x24000000);

void TIM7_IRQHandler(void) { phase = phase + 1; }

// Only D0 changes from one iteration to the next.
__attribute__((noinline)) void fp_loop(void)
{
    asm volatile(
        "vmov.f64 d1, #1.0\n"
        "vsub.f64 d0, d1, d1\n"
        "1: ldr   r3, [%[phase]]\n"
        "vadd.f64 d0, d0, d1\n"
        "cmp   r3, #0\n"
        "beq   1b\n"
        "vstr  d0, [%[sum]]\n"
        :
        : [phase] "r"(&phase), [sum] "r"(&fp_sum)
        : "r3", "d0", "d1", "cc", "memory");
}

// Only the word at `count` changes; R1 is cleared before the branch back.
__attribute__((noinline)) void store_loop(uint32_t* count, uint32_t until)
{
    asm volatile(
        "movs  r1, #0\n"
        "str   r1, [%[count]]\n"
        "1: ldr   r3, [%[phase]]\n"
        "ldr   r1, [%[count]]\n"
        "adds  r1, r1, #1\n"
        "str   r1, [%[count]]\n"
        "movs  r1, #0\n"
        "cmp   r3, %[until]\n"
        "blo   1b\n"
        :
        : [phase] "r"(&phase), [count] "r"(count), [until] "r"(until)
        : "r1", "r3", "cc", "memory");
}

}  // extern "C"

int main(void)
{
    NVIC_SetPriority(TIM7_IRQn, 0);
    NVIC_EnableIRQ(TIM7_IRQn);
    fp_loop();
    store_loop(axi_count, 2);
    store_loop(&dtcm_count, 3);
    while (phase < 4) {
    }

    ram_code[0] = 0x2029;  // movs r0, #41
    ram_code[1] = 0x4770;  // bx lr
    __DSB();
    __ISB();
    const auto function = reinterpret_cast<uint32_t (*)(void)>(0x24000001);
    ram_results[0] = function();
    ram_code[0] = 0x2039;  // movs r0, #57
    __DSB();
    __ISB();
    ram_results[1] = function();
    done = 1;
    for (;;) {
    }
}
