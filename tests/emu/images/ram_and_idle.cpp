// Test image: loops that look idle but are not, and code that runs from RAM.
// Three loops end their iterations with the same core registers, yet change
// something else on every one: an FP register, a word of the AXI SRAM, a
// word of the DTCM. None may be counted instead of
// emulated. Two loops are truly idle; one of them pushes and pops in two
// blocks, so that exception frames land where it pushes. Another polls a
// timer's flag until the timer's update event sets it, after a loop that
// polls its counter. The others wait
// for the next entries of TIM7_IRQHandler (pended by the test); TIM2
// (pended more often) interrupts them without changing what they read, but
// its FP instruction fills the frame's FP area, where a loop may have pushed.
// Then a function is copied into the AXI SRAM, called, rewritten and called
// again. Before all that, SRAM4 and the ITCM are first reached: a load there
// finds what the test put there before the run, a store is kept.
#include "stm32h7xx.h"

extern "C" {

volatile uint32_t phase;  // entries of TIM7_IRQHandler
double fp_sum;            // iterations of the FP loop, counted in D0
uint32_t dtcm_count;      // iterations of the DTCM loop
uint32_t ram_results[2];  // the function in RAM, before and after its rewrite
uint32_t first_reached[2];  // a word of SRAM4 (put there by the test) and one of the ITCM (stored here)
volatile uint32_t done;

// Away from the function copied to the start of the AXI SRAM.
uint32_t* const axi_count = reinterpret_cast<uint32_t*>(0x24000100);
uint16_t* const ram_code = reinterpret_cast<uint16_t*>(0x24000000);
volatile uint32_t* const sram4_word = reinterpret_cast<volatile uint32_t*>(0x38000000);
volatile uint32_t* const itcm_word = reinterpret_cast<volatile uint32_t*>(0x00008000);

volatile float tim2_scratch = 1.0f;  // read by no loop

void TIM7_IRQHandler(void) { phase = phase + 1; }
void TIM2_IRQHandler(void) { tim2_scratch = tim2_scratch * 0.5f; }

// Only D0 changes from one iteration to the next.
__attribute__((noinline)) void fp_loop(uint32_t until)
{
    asm volatile(
        "vmov.f64 d1, #1.0\n"
        "vsub.f64 d0, d1, d1\n"
        "1: ldr   r3, [%[phase]]\n"
        "vadd.f64 d0, d0, d1\n"
        "cmp   r3, %[until]\n"
        "blo   1b\n"
        "vstr  d0, [%[sum]]\n"
        :
        : [phase] "r"(&phase), [sum] "r"(&fp_sum), [until] "r"(until)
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

// Idle, with a push and a pop in each iteration, in two blocks: the FP area
// of a frame taken before the push covers where it writes.
__attribute__((noinline)) void stack_loop(uint32_t until)
{
    asm volatile(
        "1: push  {r4, r5, lr}\n"
        "ldr   r3, [%[phase]]\n"
        "cmp   r3, #255\n"
        "beq   2f\n"
        "2: pop   {r4, r5, lr}\n"
        "cmp   r3, %[until]\n"
        "blo   1b\n"
        :
        : [phase] "r"(&phase), [until] "r"(until)
        : "r3", "cc", "memory");
}

// Polls TIM6's counter until its bit 9 is set, with a register that stays
// 0 until then: not idle, the counter follows time. Then polls the update
// flag: idle until the timer's update event, which sets it.
__attribute__((noinline)) void poll_timer(void)
{
    TIM6->PSC = 0;
    TIM6->ARR = 999;
    TIM6->SR = 0;
    TIM6->CR1 = TIM_CR1_CEN;
    asm volatile(
        "1: ldr   r3, [%[cnt]]\n"
        "ubfx  r3, r3, #9, #1\n"
        "cmp   r3, #0\n"
        "beq   1b\n"
        :
        : [cnt] "r"(&TIM6->CNT)
        : "r3", "cc", "memory");
    while ((TIM6->SR & TIM_SR_UIF) == 0) {
    }
    TIM6->CR1 = 0;
}

}  // extern "C"

int main(void)
{
    first_reached[0] = *sram4_word;
    *itcm_word = 0x600D;
    first_reached[1] = *itcm_word;
    NVIC_SetPriority(TIM7_IRQn, 0);
    NVIC_EnableIRQ(TIM7_IRQn);
    NVIC_SetPriority(TIM2_IRQn, 1);
    NVIC_EnableIRQ(TIM2_IRQn);
    RCC->APB1LENR |= RCC_APB1LENR_TIM6EN;
    static_cast<void>(static_cast<uint32_t>(RCC->APB1LENR));
    for (int i = 0; i < 3; ++i) {
        poll_timer();
    }
    stack_loop(8);
    fp_loop(9);
    store_loop(axi_count, 10);
    store_loop(&dtcm_count, 11);
    while (phase < 12) {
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
