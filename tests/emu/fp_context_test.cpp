// Floating-point state across interrupts, on the test image fp_context.elf:
// its thread keeps D0-D7 (S0-S15) live through a loop, and the handler of
// TIM7, pended from here between blocks of that loop, overwrites them and
// the rounding mode. With the 26-word frame the end state is the host's bit
// for bit; with the 8-word frame alone it must not be. TIM2's handler runs no
// FP instruction: its entries only reserve the FP area (lazy preservation),
// and its returns must leave the registers as they are; it also reads IPSR.
#include <array>
#include <cstring>
#include <set>

#include "cortex_m7.h"
#include "image_run.h"

namespace {

constexpr int kTim7 = 16 + 55, kTim2 = 16 + 28;
using State = std::array<double, 8>;

// The image's steps on the host: the same operations in the same order.
State host_state(State d, uint32_t steps)
{
    for (uint32_t i = 0; i < steps; ++i) {
        d[3] = d[5] - d[0];
        d[0] = d[0] * d[3];
        d[0] = d[0] * d[4];
        d[1] = d[1] + d[0];
        d[3] = d[1] * d[6];
        d[2] = d[2] + d[3];
        d[2] = d[2] * d[7];
    }
    return d;
}

// The image's start values and step count, and the end state they give.
State expected_state(const emu::ElfImage& elf, uint32_t& steps)
{
    State start;
    image_test::read_constant(elf, "fp_start", start.data(), sizeof start);
    image_test::read_constant(elf, "fp_steps", &steps, sizeof steps);
    return host_state(start, steps);
}

bool same_bits(const State& a, const State& b) { return std::memcmp(a.data(), b.data(), sizeof a) == 0; }

struct ImageRun {
    bool done = false;
    State state{};
    uint64_t pended = 0, taken = 0, fp_frames = 0;
    uint32_t entries = 0;             // as the image counted them (TIM7)
    uint32_t tim2_entries = 0, tim2_pending = 0, tim2_fpcar = 0, tim2_ipsr = 0, thread_ipsr = 0;
    uint32_t last_frame = 0;          // SP after the last entry
    std::set<uint32_t> blocks;        // addresses of fp_compute's blocks
    std::set<uint32_t> preempted_at;  // return addresses of the entries
};

// One run from reset: the interrupt is pended after every `stride`-th block
// of fp_compute, from block `offset` on, and taken before the next one
// (stride 0: never).
ImageRun run_image(const emu::ElfImage& elf, uint64_t stride, uint64_t offset, bool basic_frame_only,
                   int exception = kTim7)
{
    sim::Board board(sim::BoardConfig{});
    emu::CortexM7 core(board, elf);
    core.basic_frame_only = basic_frame_only;
    const emu::Symbol compute = image_test::symbol(elf, "fp_compute");
    const uint32_t start = compute.value & ~1u, end = start + compute.size;
    ImageRun r;
    uint64_t block = 0;
    core.block_hook = [&](uint32_t address) {
        if (core.active_exception() != 0 || address < start || address >= end) {
            return;
        }
        r.blocks.insert(address);
        if (stride != 0 && block++ % stride == offset) {
            board.nvic.set_pending(exception);
            ++r.pended;
        }
    };
    const int taken = exception;
    core.exception_hook = [&](int exception, bool entry) {
        if (exception == taken && entry) {
            // The frame's return address: where the thread was preempted.
            r.last_frame = core.core_register(13);
            r.preempted_at.insert(core.read_ram<uint32_t>(r.last_frame + 24));
        }
    };
    const uint32_t done = image_test::symbol(elf, "fp_done").value;
    for (int i = 0; i < 100 && core.run_until(board.now() + 10 * sim::kUs); ++i) {
        if (core.read_ram<uint32_t>(done) == 1) {
            r.done = true;
            break;
        }
    }
    image_test::expect_no_fault(core);
    core.read_ram_bytes(image_test::symbol(elf, "fp_state").value, r.state.data(), sizeof r.state);
    const auto word = [&](const char* name) { return image_test::ram_word(core, elf, name); };
    r.entries = word("fp_entries");
    r.tim2_entries = word("tim2_entries");
    r.tim2_pending = word("tim2_pending");
    r.tim2_fpcar = word("tim2_fpcar");
    r.tim2_ipsr = word("tim2_ipsr");
    r.thread_ipsr = word("thread_ipsr");
    r.taken = core.taken(exception);
    r.fp_frames = core.fp_frames();
    return r;
}

TEST(TestImage, FpStateSurvivesInterruptsAtEveryBlockOnlyWithTheFpFrame)
{
    TEST_IMAGE_OR_SKIP(path, "fp_context.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    uint32_t steps = 0;
    const State expected = expected_state(elf, steps);
    ASSERT_GT(steps, 10u);

    // Undisturbed, the image computes what the host does.
    const ImageRun quiet = run_image(elf, 0, 0, false);
    ASSERT_TRUE(quiet.done);
    EXPECT_EQ(quiet.taken, 0u);
    EXPECT_TRUE(same_bits(quiet.state, expected));

    // Preempted after every 10th block, one run per offset: together after
    // every block the loop executes, each run some 28 times. The stride is
    // prime to the loop's 7 blocks, so that each run meets all of them.
    constexpr unsigned kStride = 10;
    const uint32_t first = image_test::symbol(elf, "fp_compute").value & ~1u;
    for (const bool basic : {false, true}) {
        SCOPED_TRACE(basic ? "8-word frame only" : "with the FP frame");
        uint64_t preemptions = 0, fp_frames = 0;
        std::set<uint32_t> points, blocks;
        for (unsigned offset = 0; offset < kStride; ++offset) {
            SCOPED_TRACE("offset " + std::to_string(offset));
            const ImageRun r = run_image(elf, kStride, offset, basic);
            ASSERT_TRUE(r.done);
            EXPECT_GT(r.pended, steps / 2);
            EXPECT_EQ(r.taken, r.pended);
            EXPECT_EQ(r.entries, r.pended);
            // Every entry found the thread's FP state active (CONTROL.FPCA).
            EXPECT_EQ(r.fp_frames, r.taken);
            EXPECT_EQ(same_bits(r.state, expected), !basic);
            preemptions += r.taken;
            fp_frames += r.fp_frames;
            points.insert(r.preempted_at.begin(), r.preempted_at.end());
            blocks.insert(r.blocks.begin(), r.blocks.end());
        }
        // Every block of fp_compute but its first began after a preemption,
        // and so did the rest of main after its return.
        for (const uint32_t b : blocks) {
            EXPECT_TRUE(b == first || points.count(b)) << std::hex << b;
        }
        EXPECT_EQ(points.size(), blocks.size());
        EXPECT_GT(fp_frames, 0u);
        RecordProperty(basic ? "preemptions_basic_frame" : "preemptions", std::to_string(preemptions));
        RecordProperty(basic ? "points_basic_frame" : "points", std::to_string(points.size()));
    }
}

TEST(TestImage, AHandlerWithoutFpInstructionsOnlyReservesTheFpArea)
{
    TEST_IMAGE_OR_SKIP(path, "fp_context.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    uint32_t steps = 0;
    const State expected = expected_state(elf, steps);

    // A stride of 3 is prime to the loop's 7 blocks: each run meets them all.
    for (unsigned offset = 0; offset < 3; ++offset) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const ImageRun r = run_image(elf, 3, offset, false, kTim2);
        ASSERT_TRUE(r.done);
        EXPECT_GT(r.taken, steps);
        EXPECT_EQ(r.tim2_entries, r.taken);
        EXPECT_EQ(r.fp_frames, r.taken) << "each entry reserves the 26-word frame";
        EXPECT_EQ(r.tim2_pending, r.taken) << "FPCCR.LSPACT: the FP area waits to be filled";
        EXPECT_EQ(r.tim2_fpcar, r.last_frame + 0x20) << "FPCAR: the FP area after the 8 words";
        EXPECT_TRUE(same_bits(r.state, expected));
        EXPECT_EQ(r.tim2_ipsr, uint32_t(kTim2)) << "IPSR in the handler: its exception number";
        EXPECT_EQ(r.thread_ipsr, 0u) << "IPSR back in thread mode";
    }
}

}  // namespace
