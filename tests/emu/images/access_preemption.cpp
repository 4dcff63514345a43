// Test image: loads and stores of one register, in each of their forms, of a
// test device's registers, in one block (no branch between them); then the
// same load twice, and a load inside an IT block, each in a block of its
// own. A label follows each access. The test's device pends TIM7 at one of
// its accesses: the exception is to be entered right after the instruction
// that made it (the label after it), or, where that instruction cannot be
// told or an IT block holds it, at the block's end; and what the loads and
// stores leave is the same as without the interrupt.
#include "stm32h7xx.h"

extern "C" {

volatile uint32_t loaded[16];  // the registers the loads left
volatile uint32_t tim7_entries;
volatile uint32_t runs_done;

void TIM7_IRQHandler(void) { tim7_entries = tim7_entries + 1; }

// out: where the loaded registers go. The device is at 0x4FFF0000, where the
// device has nothing.
__attribute__((naked, noinline, aligned(256))) void access_run(volatile uint32_t*)
{
    asm volatile(
        "push {r4-r11, lr}\n"
        "ldr r1, =0x4FFF0000\n"
        "movs r6, #8\n"
        "add r10, r1, #0x200\n"
        "ldr r2, [r1, #4]\n"                  ".global after_ldr_imm5\n after_ldr_imm5:\n"
        "ldrb r3, [r1, #5]\n"                 ".global after_ldrb_imm5\n after_ldrb_imm5:\n"
        "ldrh r4, [r1, #6]\n"                 ".global after_ldrh_imm5\n after_ldrh_imm5:\n"
        "ldrsb r5, [r1, r6]\n"                ".global after_ldrsb_reg\n after_ldrsb_reg:\n"
        "ldrsh r7, [r1, r6]\n"                ".global after_ldrsh_reg\n after_ldrsh_reg:\n"
        "ldr.w r8, [r1, #0x104]\n"            ".global after_ldr_imm12\n after_ldr_imm12:\n"
        "ldr r9, [r10, #-8]\n"                ".global after_ldr_minus\n after_ldr_minus:\n"
        "ldr r11, [r10], #4\n"                ".global after_ldr_post\n after_ldr_post:\n"
        "ldr r12, [r10, #4]!\n"               ".global after_ldr_pre\n after_ldr_pre:\n"
        "ldr.w lr, [r1, r6, lsl #2]\n"        ".global after_ldr_shifted\n after_ldr_shifted:\n"
        "str r2, [r1, #0x10]\n"               ".global after_str_imm5\n after_str_imm5:\n"
        "strb r3, [r1, #0x14]\n"              ".global after_strb_imm5\n after_strb_imm5:\n"
        "strh r4, [r1, #0x18]\n"              ".global after_strh_imm5\n after_strh_imm5:\n"
        "str.w r5, [r1, #0x120]\n"            ".global after_str_imm12\n after_str_imm12:\n"
        "str r7, [r10], #-4\n"                ".global after_str_post\n after_str_post:\n"
        "strb.w r8, [r1, r6]\n"               ".global after_strb_reg\n after_strb_reg:\n"
        "ldrsh.w r9, [r10, #-2]!\n"           ".global after_ldrsh_pre\n after_ldrsh_pre:\n"
        "stmia r0!, {r2-r5, r7-r12, lr}\n"
        "pop {r4-r11, pc}\n"
        ".ltorg\n");
}

// The same load twice with no store between: either may have made an
// access. A load inside an IT block. Each block ends at the label after it.
__attribute__((naked, noinline, aligned(256))) void ambiguous_run(volatile uint32_t*)
{
    asm volatile(
        "ldr r1, =0x4FFF0000\n"
        "ldr r2, [r1, #0x40]\n"
        "ldr r3, [r1, #0x40]\n"
        "adds r3, r3, r2\n"
        "b 1f\n"
        ".global after_twin_loads\n after_twin_loads:\n 1:\n"
        "cmp r0, r0\n"
        "it eq\n"
        "ldreq r2, [r1, #0x44]\n"
        "adds r2, r2, #1\n"
        "b 2f\n"
        ".global after_it_load\n after_it_load:\n 2:\n"
        "stmia r0!, {r2, r3}\n"
        "bx lr\n"
        ".ltorg\n");
}

}  // extern "C"

int main(void)
{
    NVIC_EnableIRQ(TIM7_IRQn);
    access_run(loaded);
    ambiguous_run(&loaded[11]);
    runs_done = 1;
    for (;;) {
        __NOP();
    }
}
