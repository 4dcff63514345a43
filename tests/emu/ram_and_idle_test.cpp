// Idle-loop counting and RAM on the emulated core, on the test image
// ram_and_idle.elf: loops whose iterations end with the same core registers
// but change an FP register or a word of RAM are emulated, not counted (the
// counts they leave are the same with counting off); code copied into RAM
// runs, and runs anew once rewritten.
#include "cortex_m7.h"
#include "image_run.h"

namespace {

constexpr int kTim7 = 16 + 55;
constexpr uint32_t kAxiCount = 0x24000100;

struct ImageRun {
    bool done = false;
    double fp_sum = 0;
    uint32_t axi_count = 0, dtcm_count = 0;
    uint32_t ram_results[2] = {};
    uint64_t instructions = 0, skipped = 0;
};

// From reset until the image is done, with TIM7 pended every 20 us.
ImageRun run_image(const emu::ElfImage& elf, bool skip_idle_loops)
{
    sim::Board board(sim::BoardConfig{});
    emu::CortexM7 core(board, elf);
    core.skip_idle_loops = skip_idle_loops;
    const auto at = [&](const char* name) { return elf.find(name)->value; };
    ImageRun r;
    for (int i = 0; i < 20 && core.run_until(board.now() + 20 * sim::kUs); ++i) {
        if (image_test::ram_word(core, elf, "done") == 1) {
            r.done = true;
            break;
        }
        board.nvic.set_pending(kTim7);
    }
    image_test::expect_no_fault(core);
    r.fp_sum = core.read_ram<double>(at("fp_sum"));
    r.axi_count = core.read_ram<uint32_t>(kAxiCount);
    r.dtcm_count = image_test::ram_word(core, elf, "dtcm_count");
    r.ram_results[0] = image_test::ram_word(core, elf, "ram_results");
    r.ram_results[1] = core.read_ram<uint32_t>(at("ram_results") + 4);
    r.instructions = core.instructions();
    r.skipped = core.skipped_instructions();
    return r;
}

TEST(TestImage, LoopsThatChangeFpStateOrRamAreEmulatedNotCounted)
{
    TEST_IMAGE_OR_SKIP(path, "ram_and_idle.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    const ImageRun counted = run_image(elf, true), emulated = run_image(elf, false);
    ASSERT_TRUE(counted.done);
    ASSERT_TRUE(emulated.done);
    // Each loop ran for about 20 us at 64 MHz: hundreds of iterations.
    EXPECT_GT(emulated.fp_sum, 100.0);
    EXPECT_GT(emulated.axi_count, 100u);
    EXPECT_GT(emulated.dtcm_count, 100u);
    EXPECT_EQ(counted.fp_sum, emulated.fp_sum) << "the FP loop was counted";
    EXPECT_EQ(counted.axi_count, emulated.axi_count) << "the loop storing to the AXI SRAM was counted";
    EXPECT_EQ(counted.dtcm_count, emulated.dtcm_count) << "the loop storing to the DTCM was counted";
    EXPECT_EQ(counted.instructions, emulated.instructions);
    // The truly idle loop was counted: the comparison is not between two
    // emulated runs.
    EXPECT_GT(counted.skipped, 0u);
    EXPECT_EQ(emulated.skipped, 0u);
}

TEST(TestImage, CodeCopiedToRamRunsAndRunsAnewOnceRewritten)
{
    TEST_IMAGE_OR_SKIP(path, "ram_and_idle.elf");
    const ImageRun r = run_image(emu::ElfImage::load(path), true);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.ram_results[0], 41u);
    EXPECT_EQ(r.ram_results[1], 57u) << "the rewritten instruction did not take effect";
}

}  // namespace
