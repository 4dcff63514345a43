// An exception that becomes due at a peripheral access inside a block is
// entered right after the instruction that made the access, as the device
// takes it between two instructions, on the test image access_preemption.elf.
// A test device pends TIM7 at one of its accesses; the return address the
// entry stacks names the instruction the core stopped after. Whatever the
// instruction left (its loaded register, its base written back) and every
// access of the device must be as in a run without the interrupt: none
// repeated, none lost; and the function's instructions are counted once.
#include <string>
#include <vector>

#include "cortex_m7.h"
#include "image_run.h"

namespace {

constexpr uint32_t kDeviceBase = 0x4FFF0000;
constexpr int kTim7 = 16 + 55;

struct Access {
    bool write;
    uint32_t offset;
    unsigned size;
    uint32_t value;
    bool operator==(const Access& o) const
    {
        return write == o.write && offset == o.offset && size == o.size && value == o.value;
    }
};

// Reads give bytes made from their offset (with the top bit set, for the
// sign-extending loads); every access is logged, and the n-th pends TIM7.
class TriggerDevice : public sim::Device {
public:
    TriggerDevice(sim::Nvic& nvic, std::size_t pend_at) : nvic_(nvic), pend_at_(pend_at) {}
    const char* name() const override { return "test device"; }
    uint32_t read(uint32_t offset, unsigned size, sim::Time) override
    {
        uint32_t v = 0;
        for (unsigned i = 0; i < size; ++i) {
            v |= ((0x81u + 7u * (offset + i)) & 0xFFu) << (8 * i);
        }
        note({false, offset, size, v});
        return v;
    }
    void write(uint32_t offset, uint32_t value, unsigned size, sim::Time) override
    {
        note({true, offset, size, value});
    }
    std::vector<Access> log;

private:
    void note(const Access& a)
    {
        log.push_back(a);
        if (log.size() == pend_at_) {
            nvic_.set_pending(kTim7);
        }
    }
    sim::Nvic& nvic_;
    std::size_t pend_at_;
};

struct ImageRun {
    bool done = false;
    std::vector<uint32_t> loaded;
    std::vector<Access> log;
    std::vector<uint32_t> preempted_at;  // the return address of each entry
    uint64_t run_instructions = 0;       // in access_run and ambiguous_run
    uint64_t at_access = 0;
};

uint32_t address_of(const emu::ElfImage& elf, const std::string& name)
{
    const auto s = elf.find(name);
    if (!s) {
        ADD_FAILURE() << name << " is not in the image";
        return 0;
    }
    return s->value & ~1u;
}

// From reset until both runs are done; pend_at 0: no interrupt.
ImageRun run_image(const emu::ElfImage& elf, std::size_t pend_at)
{
    sim::Board board(sim::BoardConfig{});
    emu::CortexM7 core(board, elf);
    TriggerDevice device(board.nvic, pend_at);
    board.bus.map(kDeviceBase, 0x400, &device);
    std::vector<std::size_t> counted;
    for (const char* name : {"access_run", "ambiguous_run"}) {
        const emu::Symbol s = image_test::symbol(elf, name);
        counted.push_back(core.count_function(s.value, s.value + s.size));
    }
    ImageRun r;
    core.exception_hook = [&](int, bool entry) {
        if (entry) {
            r.preempted_at.push_back(core.read_ram<uint32_t>(core.core_register(13) + 24));
        }
    };
    for (int i = 0; i < 100 && core.run_until(board.now() + 10 * sim::kUs); ++i) {
        if (image_test::ram_word(core, elf, "runs_done") == 1) {
            r.done = true;
            break;
        }
    }
    image_test::expect_no_fault(core);
    const uint32_t loaded = image_test::symbol(elf, "loaded").value;
    for (uint32_t i = 0; i < 13; ++i) {
        r.loaded.push_back(core.read_ram<uint32_t>(loaded + 4 * i));
    }
    r.log = device.log;
    for (std::size_t f : counted) {
        r.run_instructions += core.function_count(f).instructions;
    }
    r.at_access = core.exceptions_at_access();
    return r;
}

struct AccessCase {
    const char* instruction;
    unsigned accesses;    // of the device: a halfword is two byte accesses
    const char* entered;  // the label the entry returns to
    bool after_access;    // entered right after it (not at the block's end)
};

TEST(TestImage, AnExceptionDueAtAPeripheralAccessIsTakenRightAfterItsInstruction)
{
    TEST_IMAGE_OR_SKIP(path, "access_preemption.elf");
    const emu::ElfImage elf = emu::ElfImage::load(path);
    // In program order; each is preempted at its device access in a run of its own.
    const AccessCase cases[] = {
        {"ldr r2, [r1, #4]", 1, "after_ldr_imm5", true},
        {"ldrb r3, [r1, #5]", 1, "after_ldrb_imm5", true},
        {"ldrh r4, [r1, #6]", 2, "after_ldrh_imm5", true},
        {"ldrsb r5, [r1, r6]", 1, "after_ldrsb_reg", true},
        {"ldrsh r7, [r1, r6]", 2, "after_ldrsh_reg", true},
        {"ldr.w r8, [r1, #0x104]", 1, "after_ldr_imm12", true},
        {"ldr r9, [r10, #-8]", 1, "after_ldr_minus", true},
        {"ldr r11, [r10], #4", 1, "after_ldr_post", true},
        {"ldr r12, [r10, #4]!", 1, "after_ldr_pre", true},
        {"ldr.w lr, [r1, r6, lsl #2]", 1, "after_ldr_shifted", true},
        {"str r2, [r1, #0x10]", 1, "after_str_imm5", true},
        {"strb r3, [r1, #0x14]", 1, "after_strb_imm5", true},
        {"strh r4, [r1, #0x18]", 2, "after_strh_imm5", true},
        {"str.w r5, [r1, #0x120]", 1, "after_str_imm12", true},
        {"str r7, [r10], #-4", 1, "after_str_post", true},
        {"strb.w r8, [r1, r6]", 1, "after_strb_reg", true},
        {"ldrsh.w r9, [r10, #-2]!", 2, "after_ldrsh_pre", true},
        // Either of two equal loads could have made the access: the block's end.
        {"ldr r2, [r1, #0x40] (first)", 1, "after_twin_loads", false},
        {"ldr r3, [r1, #0x40] (second)", 1, "after_twin_loads", false},
        // Inside an IT block the core does not stop: the block's end.
        {"ldreq r2, [r1, #0x44]", 1, "after_it_load", false},
    };
    const ImageRun reference = run_image(elf, 0);
    ASSERT_TRUE(reference.done);
    ASSERT_TRUE(reference.preempted_at.empty());
    std::size_t first_access = 1;
    for (const AccessCase& c : cases) {
        const ImageRun r = run_image(elf, first_access);
        first_access += c.accesses;
        ASSERT_TRUE(r.done) << c.instruction;
        ASSERT_EQ(r.preempted_at.size(), 1u) << c.instruction;
        EXPECT_EQ(r.preempted_at[0], address_of(elf, c.entered))
            << c.instruction << ": entered at 0x" << std::hex << r.preempted_at[0];
        EXPECT_EQ(r.at_access, c.after_access ? 1u : 0u) << c.instruction;
        EXPECT_EQ(r.loaded, reference.loaded) << c.instruction << ": the registers differ";
        EXPECT_TRUE(r.log == reference.log) << c.instruction << ": the device saw " << r.log.size()
                                            << " accesses, without the interrupt " << reference.log.size();
        EXPECT_EQ(r.run_instructions, reference.run_instructions) << c.instruction;
    }
    // Every access of the device was met.
    EXPECT_EQ(first_access, reference.log.size() + 1);
}

}  // namespace
