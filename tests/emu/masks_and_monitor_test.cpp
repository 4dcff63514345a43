// The exclusive monitor and BASEPRI on the emulated core, on the test image
// masks_and_monitor.elf. An exception between LDREX and STREX must make the
// STREX fail, even though no handler touched the word (the instruction
// emulator alone would let it store: the value is unchanged). An interrupt
// at or below BASEPRI's priority waits until BASEPRI drops; one above it
// does not.
#include <vector>

#include "cortex_m7.h"
#include "image_run.h"

namespace {

constexpr int kTim7 = 16 + 55, kTim2 = 16 + 28;

struct Code {
    uint32_t start = 0, end = 0;
};

Code function(const emu::ElfImage& elf, const char* name)
{
    const emu::Symbol s = image_test::symbol(elf, name);
    return {s.value & ~1u, (s.value & ~1u) + s.size};
}

// The first instruction in [code) whose halfwords match (mask, value) pairs.
uint32_t find_instruction(const emu::ElfImage& elf, Code code, uint16_t mask0, uint16_t value0, uint16_t mask1,
                          uint16_t value1)
{
    for (uint32_t a = code.start; a + 4 <= code.end; a += 2) {
        uint16_t h[2];
        if (image_test::read_image(elf, a, h, sizeof h) && (h[0] & mask0) == value0 && (h[1] & mask1) == value1) {
            return a;
        }
    }
    ADD_FAILURE() << "instruction not found";
    return 0;
}

struct ImageRun {
    bool done = false;
    uint32_t word = 0, failures = 0;
    uint32_t tim7 = 0, tim2 = 0, tim7_in_section = 0, tim2_in_section = 0;
    std::vector<uint32_t> preempted_at;  // return addresses of the entries
};

// From reset until the image is done; `pend` decides at each block of the
// thread which interrupts to pend there.
template <class Pend>
ImageRun run_image(const emu::ElfImage& elf, Pend pend)
{
    sim::Board board(sim::BoardConfig{});
    emu::CortexM7 core(board, elf);
    ImageRun r;
    core.block_hook = [&](uint32_t address) {
        if (core.active_exception() == 0) {
            for (int exception : pend(address)) {
                board.nvic.set_pending(exception);
            }
        }
    };
    core.exception_hook = [&](int, bool entry) {
        if (entry) {
            r.preempted_at.push_back(core.read_ram<uint32_t>(core.core_register(13) + 24));
        }
    };
    const auto read = [&](const char* name) { return image_test::ram_word(core, elf, name); };
    for (int i = 0; i < 100 && core.run_until(board.now() + 10 * sim::kUs); ++i) {
        if (read("masks_done") == 1) {
            r.done = true;
            break;
        }
    }
    image_test::expect_no_fault(core);
    r.word = read("excl_word");
    r.failures = read("excl_failures");
    r.tim7 = read("tim7_entries");
    r.tim2 = read("tim2_entries");
    r.tim7_in_section = read("tim7_in_section");
    r.tim2_in_section = read("tim2_in_section");
    return r;
}

TEST(TestImage, AnExceptionBetweenLdrexAndStrexMakesTheStoreFail)
{
    TEST_IMAGE_OR_SKIP(path, "masks_and_monitor.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    const Code loop = function(elf, "exclusive_increments");
    const uint32_t ldrex = find_instruction(elf, loop, 0xFFF0, 0xE850, 0x0000, 0x0000);
    const uint32_t strex = find_instruction(elf, loop, 0xFFF0, 0xE840, 0x0000, 0x0000);
    ASSERT_LT(ldrex, strex);
    uint32_t rounds = 0;
    image_test::read_constant(elf, "excl_rounds", &rounds, sizeof rounds);
    ASSERT_GT(rounds, 2u);

    // One run per preemption point: after the n-th block of the loop.
    int inside = 0, outside = 0;
    for (uint32_t n = 0; n < 16; ++n) {
        uint32_t block = 0;
        const ImageRun r = run_image(elf, [&](uint32_t address) {
            const bool here = address >= loop.start && address < loop.end && block++ == n;
            return here ? std::vector<int>{kTim7} : std::vector<int>{};
        });
        ASSERT_TRUE(r.done) << "point " << n;
        ASSERT_EQ(r.preempted_at.size(), 1u) << "point " << n;
        const uint32_t at = r.preempted_at[0];
        const bool between = at > ldrex && at <= strex;
        (between ? inside : outside) += 1;
        EXPECT_EQ(r.word, rounds) << "point " << n << ": an increment lost or doubled";
        EXPECT_EQ(r.failures, between ? 1u : 0u) << "preempted at 0x" << std::hex << at << ", LDREX at 0x" << ldrex
                                                 << ", STREX at 0x" << strex;
    }
    // The sweep met both kinds of point.
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
}

TEST(TestImage, BasepriHoldsBackOnlyInterruptsAtOrBelowItsPriority)
{
    TEST_IMAGE_OR_SKIP(path, "masks_and_monitor.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    const Code section = function(elf, "masked_section");
    // MSR BASEPRI, Rn: F38n 8811. The interrupts are pended once, after it.
    const uint32_t msr = find_instruction(elf, section, 0xFFF0, 0xF380, 0xFFFF, 0x8811);
    bool pended = false;
    const ImageRun r = run_image(elf, [&](uint32_t address) {
        if (pended || address <= msr || address >= section.end) {
            return std::vector<int>{};
        }
        pended = true;
        return std::vector<int>{kTim7, kTim2};
    });
    ASSERT_TRUE(pended);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.tim2_in_section, 1u) << "priority 1 is above BASEPRI 5: taken at once";
    EXPECT_EQ(r.tim7_in_section, 0u) << "priority 5 is held back by BASEPRI 5";
    EXPECT_EQ(r.tim7, 1u) << "taken once BASEPRI dropped";
    EXPECT_EQ(r.tim2, 1u);
}

}  // namespace
