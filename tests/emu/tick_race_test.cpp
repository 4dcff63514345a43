// The millisecond tick against a strobe before each instruction of its
// handler, on the test image tick_race.elf (the measurement module alone,
// the window due). The capture handler preempts the tick, ends the window
// and resets its count, and the no-signal count where the window is a result
// to print; the tick must then count from those resets. An increment made of
// a plain load and store would store the count it read before the strobe,
// plus one: the window that just began would be due at once, and the next
// strobe would end it after a single sample; or the no-signal time-out would
// come as if the result had not been printed.
#include <cstdint>

#include "cortex_m7.h"
#include "image_code.h"
#include "image_run.h"

namespace {

using image_test::function;
using image_test::instructions;

constexpr int kTim15 = 16 + 116;

struct Outcome {
    bool hit = false;  // the strobe came inside the tick's handler, before `at`
    bool done = false;
    uint32_t due = 0;  // the window's count when the strobe came
    uint32_t window = 0;  // its length, ms
    uint32_t after = 0, no_signal_after = 0;
    bool result = false;  // the window the strobe ended was a result
    uint64_t captures = 0;
};

// From reset to the image's end, with one strobe before the instruction at
// `at` the first time the tick's handler reaches it.
Outcome run_with_strobe_before(const emu::ElfImage& elf, uint32_t at)
{
    sim::Board board(sim::BoardConfig{true, true});
    emu::CortexM7 core(board, elf);
    const auto read = [&](const char* name) { return image_test::ram_word(core, elf, name); };
    Outcome o;
    core.enable_debugging();
    core.set_breakpoints({function(elf, "tick_follows").start});
    bool started = false;
    // The first tick comes within a millisecond of the start.
    for (int i = 0; i < 300 && core.run_until(board.now() + 10 * sim::kUs); ++i) {
        if (core.debug_stop().kind == emu::CortexM7::DebugStop::Kind::breakpoint) {
            core.clear_debug_stop();
            if (!started) {
                started = true;
                core.set_breakpoints({at});
            } else {
                core.set_breakpoints({});
                o.hit = true;
                o.due = read("F2_mess_dauer");
                o.window = read("F2_messzeit");
                board.tim15.inject_capture(2, 10);  // taken before the instruction at `at`
                board.tim16.inject_capture(1, 240);
            }
        }
        if (read("tick_done") == 1) {
            o.done = true;
            break;
        }
    }
    image_test::expect_no_fault(core);
    o.after = read("tick_dauer");
    o.no_signal_after = read("tick_ohne");
    o.result = core.read_ram<uint8_t>(image_test::symbol(elf, "F2_mess_status").value) == 1;  // FERTIG
    o.captures = core.taken(kTim15);
    return o;
}

TEST(TestImage, AStrobeBeforeAnyInstructionOfTheTickResetsTheWindowsCount)
{
    TEST_IMAGE_OR_SKIP(path, "tick_race.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    int swept = 0;
    for (uint32_t at : instructions(elf, function(elf, "TIM6_DAC_IRQHandler"))) {
        const Outcome o = run_with_strobe_before(elf, at);
        ASSERT_TRUE(o.done) << std::hex << "strobe before 0x" << at << ": the image did not finish";
        if (!o.hit) {
            continue;  // not reached in the first tick (a literal, a retry)
        }
        ++swept;
        ASSERT_EQ(o.captures, 1u) << std::hex << "strobe before 0x" << at << " was not taken";
        ASSERT_GE(o.due, o.window) << std::hex << "strobe before 0x" << at << ": the window was not due";
        EXPECT_LE(o.after, 1u) << std::hex << "strobe before 0x" << at << ": the count went on from " << std::dec
                               << o.due << " instead of from the window's reset";
        EXPECT_TRUE(o.result) << std::hex << "strobe before 0x" << at << ": the due window was no result";
        EXPECT_LE(o.no_signal_after, 1u) << std::hex << "strobe before 0x" << at << ": the no-signal count is "
                                         << std::dec << o.no_signal_after << " after a result";
    }
    EXPECT_GT(swept, 10) << "the tick's instructions were not reached";
}

}  // namespace
