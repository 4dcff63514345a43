// Idle-loop counting and RAM on the emulated core, on the test image
// ram_and_idle.elf: loops whose iterations end with the same core registers
// but change an FP register or a word of RAM are emulated, not counted, and
// counting the truly idle ones leaves the core as emulating them does, at
// every point the test looks; code copied into RAM runs, and runs anew once
// rewritten.
#include <algorithm>
#include <array>
#include <vector>

#include "cortex_m7.h"
#include "image_run.h"

namespace {

constexpr int kTim2 = 16 + 28, kTim7 = 16 + 55;
constexpr uint32_t kAxiCount = 0x24000100;
constexpr uint32_t kDtcm = 0x20000000;
constexpr uint32_t kAxi = 0x24000000, kAxiCompared = 4096;  // the copied code and axi_count
constexpr uint32_t kSram4 = 0x38000000, kItcmWord = 0x00008000;

// The image from reset, run in slices of 5 us and up to six instructions
// (at 64 MHz), so that they end at every point of a loop: TIM2 is pended
// after every slice, TIM7 after every fourth.
struct ImageRun {
    sim::Board board{sim::BoardConfig{}};
    emu::CortexM7 core;
    const emu::ElfImage& elf;
    int slice = 0;

    ImageRun(const emu::ElfImage& image, bool skip_idle_loops) : core(board, image), elf(image)
    {
        core.skip_idle_loops = skip_idle_loops;
    }
    bool done() { return image_test::ram_word(core, elf, "done") == 1; }
    bool step()
    {
        if (!core.run_until(board.now() + 5 * sim::kUs + (slice % 7) * (sim::kS / 64'000'000))) {
            return false;
        }
        board.nvic.set_pending(kTim2);
        if (++slice % 4 == 0) {
            board.nvic.set_pending(kTim7);
        }
        return true;
    }
    std::vector<uint8_t> ram(uint32_t address, uint32_t size) const
    {
        std::vector<uint8_t> bytes(size);
        core.read_ram_bytes(address, bytes.data(), size);
        return bytes;
    }
};

// What the core holds after a slice.
struct CoreState {
    uint64_t instructions = 0;
    std::array<uint32_t, 16> registers{};
    std::vector<uint8_t> dtcm, axi;  // the DTCM up to the stack's top (all the image uses)
};

struct Outcome {
    std::vector<CoreState> slices;
    bool done = false;
    double fp_sum = 0;
    uint32_t axi_count = 0, dtcm_count = 0;
    uint64_t skipped = 0, tim2_entries = 0;
};

Outcome run_image(const emu::ElfImage& elf, bool skip_idle_loops)
{
    ImageRun run(elf, skip_idle_loops);
    const uint32_t dtcm_used = image_test::symbol(elf, "_stack_top").value - kDtcm;
    Outcome o;
    while (!run.done() && run.slice < 400 && run.step()) {
        CoreState s;
        s.instructions = run.core.instructions();
        for (unsigned r = 0; r < 16; ++r) {
            s.registers[r] = run.core.core_register(r);
        }
        s.dtcm = run.ram(kDtcm, dtcm_used);
        s.axi = run.ram(kAxi, kAxiCompared);
        o.slices.push_back(std::move(s));
    }
    image_test::expect_no_fault(run.core);
    o.done = run.done();
    o.fp_sum = run.core.read_ram<double>(image_test::symbol(elf, "fp_sum").value);
    o.axi_count = run.core.read_ram<uint32_t>(kAxiCount);
    o.dtcm_count = image_test::ram_word(run.core, elf, "dtcm_count");
    o.skipped = run.core.skipped_instructions();
    o.tim2_entries = run.core.taken(kTim2);
    return o;
}

// After every slice, counting and emulating leave the same instructions,
// core registers, DTCM (the stack included) and AXI SRAM.
TEST(TestImage, CountingIdleLoopsLeavesTheCoreAsEmulatingThemDoes)
{
    TEST_IMAGE_OR_SKIP(path, "ram_and_idle.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    const Outcome counted = run_image(elf, true), emulated = run_image(elf, false);
    ASSERT_TRUE(counted.done);
    ASSERT_TRUE(emulated.done);
    ASSERT_EQ(counted.slices.size(), emulated.slices.size());
    for (std::size_t i = 0; i < counted.slices.size(); ++i) {
        const CoreState &a = counted.slices[i], &b = emulated.slices[i];
        ASSERT_EQ(a.instructions, b.instructions) << "after slice " << i + 1;
        ASSERT_EQ(a.registers, b.registers) << "after slice " << i + 1;
        const auto differs = std::mismatch(a.dtcm.begin(), a.dtcm.end(), b.dtcm.begin());
        ASSERT_TRUE(differs.first == a.dtcm.end())
            << "DTCM at 0x" << std::hex << kDtcm + (differs.first - a.dtcm.begin()) << std::dec << " after slice "
            << i + 1;
        ASSERT_EQ(a.axi, b.axi) << "AXI SRAM after slice " << i + 1;
    }
    // The three loops that are not idle ran for 20 us at 64 MHz each:
    // hundreds of iterations, emulated in both runs.
    EXPECT_GT(emulated.fp_sum, 100.0);
    EXPECT_GT(emulated.axi_count, 100u);
    EXPECT_GT(emulated.dtcm_count, 100u);
    // The idle loops were counted, through many exceptions: the comparison is
    // not between two emulated runs.
    EXPECT_GT(counted.skipped, 0u);
    EXPECT_EQ(emulated.skipped, 0u);
    EXPECT_GT(counted.tim2_entries, 20u);
}

TEST(TestImage, CodeCopiedToRamRunsAndRunsAnewOnceRewritten)
{
    TEST_IMAGE_OR_SKIP(path, "ram_and_idle.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    ImageRun run(elf, true);
    while (!run.done() && run.slice < 400 && run.step()) {
    }
    image_test::expect_no_fault(run.core);
    ASSERT_TRUE(run.done());
    const uint32_t results = image_test::symbol(elf, "ram_results").value;
    EXPECT_EQ(run.core.read_ram<uint32_t>(results), 41u);
    EXPECT_EQ(run.core.read_ram<uint32_t>(results + 4), 57u) << "the rewritten instruction did not take effect";
}

// The RAMs besides the DTCM and the AXI SRAM are first reached in the
// image's main: a load of SRAM4 finds the word put there before the run, a
// store to the ITCM is read back and kept.
TEST(TestImage, RamFirstReachedLateHoldsWhatWasPutThere)
{
    TEST_IMAGE_OR_SKIP(path, "ram_and_idle.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    ImageRun run(elf, true);
    const uint8_t put[4] = {0xED, 0x5E, 0xED, 0x5E};
    ASSERT_TRUE(run.core.debug_write(kSram4, put, sizeof put));
    while (!run.done() && run.slice < 400 && run.step()) {
    }
    image_test::expect_no_fault(run.core);
    ASSERT_TRUE(run.done());
    const uint32_t reached = image_test::symbol(elf, "first_reached").value;
    EXPECT_EQ(run.core.read_ram<uint32_t>(reached), 0x5EED5EEDu) << "SRAM4 read before anything was stored there";
    EXPECT_EQ(run.core.read_ram<uint32_t>(reached + 4), 0x600Du) << "the ITCM word read back";
    EXPECT_EQ(run.core.read_ram<uint32_t>(kItcmWord), 0x600Du);
}

}  // namespace
