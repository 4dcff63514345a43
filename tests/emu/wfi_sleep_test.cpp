// WFI on the emulated core, on the test image wfi_sleep.elf: the core sleeps
// until the next interrupt (virtual time goes on to the board's next event
// without instructions), takes it and goes on after the WFI, however the
// run is sliced.
#include "cortex_m7.h"
#include "image_run.h"

namespace {

struct Slicing {
    const char* name;
    sim::Time slice;
};

class WfiSleep : public ::testing::TestWithParam<Slicing> {};

TEST_P(WfiSleep, AnInterruptWakesTheCoreWhichSleptUntilIt)
{
    TEST_IMAGE_OR_SKIP(path, "wfi_sleep.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    sim::Board board(sim::BoardConfig{});
    emu::CortexM7 core(board, elf);
    // The prescaler takes effect at the first update, 1000 unprescaled ticks
    // (16 us) after the start; then one a millisecond: 11 by 10.5 ms.
    const sim::Time end = 10 * sim::kMs + 500 * sim::kUs;
    // Bounded: a core that never wakes, or whose time stands, ends the loop too.
    for (int i = 0; i < 1000 && board.now() < end && core.run_until(std::min(end, board.now() + GetParam().slice));
         ++i) {
    }
    image_test::expect_no_fault(core);
    EXPECT_EQ(board.now(), end) << "a sleeping core's run ends at its time";
    EXPECT_EQ(image_test::ram_word(core, elf, "updates"), 11u);
    EXPECT_EQ(image_test::ram_word(core, elf, "wakeups"), 11u) << "each update wakes the thread once";
    // Awake it runs the start-up and a few dozen instructions per update;
    // 10.5 ms at 64 MHz are 672000 cycles.
    EXPECT_LT(core.instructions(), 20000u) << "a sleeping core executes nothing";
}

INSTANTIATE_TEST_SUITE_P(TestImage, WfiSleep,
                         ::testing::Values(Slicing{"OneRun", 20 * sim::kMs}, Slicing{"ShortSlices", 300 * sim::kUs}),
                         [](const ::testing::TestParamInfo<Slicing>& info) { return info.param.name; });

}  // namespace
