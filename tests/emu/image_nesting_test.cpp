// The main stack (1 KiB) under the deepest nesting the interrupt priorities
// allow, on the flashable image: the main loop formatting a result (thread
// mode at its deepest), preempted by the millisecond tick (TIM6, priority 15),
// that by the sampling request (TIM7, 10) or the serial port (USART3, 10),
// that by SysTick (8), and that by the capture handler (TIM15, 4). Each level
// is forced where the level below it is deepest.
//
// The emulated core takes an exception only between two blocks of code, so
// "deepest" means the lowest SP at a block boundary (a leaf that pushes and
// pops within one block goes deeper in between, out of reach). One run
// records these points through the first printed result and its output, and
// forces the chain during the formatting of the second: the same code on the
// same value. The first window's result is dropped unformatted, and the
// serial port starts with the first output, so the second is the first
// formatting that all handlers of both chains have run before.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cortex_m7.h"
#include "image_run.h"

namespace {

constexpr int kSysTick = 15, kUsart3 = 16 + 39, kTim6 = 16 + 54, kTim7 = 16 + 55, kTim15 = 16 + 116;
constexpr uint32_t kUif = 1u << 0;

// A 1 kHz input: strobes are rare, so the emulator runs faster, while the
// formatting, the handlers and the capture path are the same as at 10 MHz.
constexpr double kInputHz = 1e3;
const char* const kResultLine = "1.0000000000E+03";

std::string name_of(int exception)
{
    switch (exception) {
    case 0: return "thread";
    case kSysTick: return "SysTick";
    case kUsart3: return "USART3";
    case kTim6: return "TIM6";
    case kTim7: return "TIM7";
    case kTim15: return "TIM15";
    default: return emu::CortexM7::exception_name(exception);
    }
}

// The image on a board set up as counter-sim does (crystal fitted, clocks at
// reset, strobes aligned to the input's edges).
struct ImageOnBoard {
    emu::ElfImage image;
    sim::Board board;
    emu::CortexM7 core;
    uint32_t stack_top, stack_bottom;

    explicit ImageOnBoard(const std::string& path)
        : image(emu::ElfImage::load(path)), board(sim::BoardConfig{}), core(board, image),
          stack_top(image_test::symbol(image, "_stack_top").value),
          stack_bottom(stack_top - image_test::symbol(image, "_stack_size").value)
    {
        sim::InputSignal::Params signal;
        signal.frequency = kInputHz;
        board.signal.set(signal);
    }

    uint32_t address(const char* name) const { return image_test::symbol(image, name).value & ~1u; }
    std::string function(uint32_t pc) const
    {
        if (pc - emu::CortexM7::kTrampolineBase < 0x1000) {
            // The emulator's own steps into a handler and back from one.
            return pc - emu::CortexM7::kTrampolineBase < 8 ? "(handler entry)" : "(exception return)";
        }
        const emu::Symbol* s = image.function_at(pc);
        return s ? s->name : "?";
    }
    std::string serial() const
    {
        std::string s;
        for (const auto& b : board.usart3.tx_record()) {
            s += static_cast<char>(b.byte);
        }
        return s;
    }
    // The SP of the code an exception preempted, from its frame: 8 or 26
    // words (EXC_RETURN bit 4) and the realignment word (stacked xPSR bit 9).
    uint32_t preempted_sp() const
    {
        const uint32_t frame = core.core_register(13);
        const uint32_t xpsr = core.read_ram<uint32_t>(frame + 28);
        return frame + ((core.core_register(14) & 0x10) ? 0x20 : 0x68) + ((xpsr >> 9) & 1) * 4;
    }
};

constexpr int kNatural = -1, kFormatting = -2;

// One handler entry, or the thread's formatting: its stack depth is counted
// from where it began (the handler's frame; the stack's top for the thread).
struct Activation {
    Activation(int e, uint32_t b) : exception(e), base(b) {}
    int exception;  // 0: thread mode
    uint32_t base;
    int level = kNatural;  // the forced level it is; kFormatting: the one the chain preempts
    uint32_t previous = 0, previous_depth = 0;
    int previous_ordinal = 0;
    std::map<std::pair<uint32_t, uint32_t>, int> seen;  // (block, depth) -> times

    // The block's depth, and which time this block starts at this depth.
    std::pair<uint32_t, int> step(uint32_t address, uint32_t sp)
    {
        const uint32_t depth = base - sp;
        const int ordinal = ++seen[{address, depth}];
        previous = address;
        previous_depth = depth;
        previous_ordinal = ordinal;
        return {depth, ordinal};
    }
};

// The deepest block boundary of a context, and the block just before it:
// an interrupt pended while that block runs is taken at the boundary. Of
// equal depths the latest counts, so that a handler whose SP never moves is
// preempted inside its code rather than at its entry.
struct Deepest {
    bool found = false;
    uint32_t depth = 0;
    uint32_t at = 0;
    uint32_t after = 0;  // 0: the boundary is the handler's entry itself
    uint32_t after_depth = 0;
    int after_ordinal = 0;
};

struct Level {
    int exception;
    std::vector<int> active;  // the active exceptions once it was entered, outermost first
    uint32_t preempted_pc, preempted_sp, frame;
    uint32_t preempted_depth;  // below the start of the preempted activation
    bool returned = false;
    bool took_sample = false;  // it took a sample: its latest tick count moved
    uint32_t end_zeit = 0;     // the latest tick count at its entry
};

struct Chain {
    const char* name;
    int second;  // the handler between TIM6 and SysTick
};

class NestingRun {
public:
    NestingRun(ImageOnBoard& m, const Chain& chain) : m_(m), chain_{kTim6, chain.second, kSysTick, kTim15}
    {
        snprintf_ = m_.address("snprintf");
        end_zeit_ = image_test::symbol(m_.image, "F2_end_zeit").value;
        const emu::Symbol* caller = m_.image.function_at(m_.address("_Z10F2_messungh"));
        messung_ = {caller->value & ~1u, (caller->value & ~1u) + caller->size};
        stack_.emplace_back(0, m_.stack_top);
        m_.core.block_hook = [this](uint32_t address) { block(address); };
        m_.core.exception_hook = [this](int exception, bool entry) { entry ? enter(exception) : leave(); };
    }

    const std::vector<Level>& levels() const { return levels_; }
    const std::map<int, Deepest>& deepest() const { return deepest_; }
    uint32_t natural_high_water() const { return natural_high_water_; }
    int formatted() const { return formatting_runs_; }
    // The thread's deepest block boundary anywhere before the forced nesting.
    uint32_t thread_deepest() const { return thread_deepest_; }
    uint32_t thread_deepest_at() const { return thread_deepest_at_; }

private:
    // Records through the first formatting and its output; forces in the second.
    bool forcing() const { return formatting_runs_ >= 2; }

    void block(uint32_t address)
    {
        const uint32_t sp = m_.core.core_register(13);
        Activation& a = stack_.back();
        if (a.exception == 0) {
            // Formatting: from snprintf's entry until F2_messung goes on, i.e.
            // snprintf and all it calls, handlers nested in it not counted.
            if (address == snprintf_ && !formatting_) {
                formatting_ = true;
                ++formatting_runs_;
                a = Activation(0, m_.stack_top);
                if (forcing()) {
                    natural_high_water_ = m_.core.stack_high_water();
                    a.level = kFormatting;
                }
            } else if (formatting_ && address >= messung_.first && address < messung_.second) {
                formatting_ = false;
            }
            if (!forcing() && m_.stack_top - sp > thread_deepest_) {
                thread_deepest_ = m_.stack_top - sp;
                thread_deepest_at_ = address;
            }
            if (!formatting_) {
                return;
            }
        }
        const uint32_t previous = a.previous, previous_depth = a.previous_depth;
        const int previous_ordinal = a.previous_ordinal;
        const auto [depth, ordinal] = a.step(address, sp);
        if (!forcing()) {
            Deepest& d = deepest_[a.exception];
            if (!d.found || depth >= d.depth) {
                d = {true, depth, address, previous, previous_depth, previous_ordinal};
            }
            return;
        }
        if (preempts_next(a)) {
            const Deepest& d = deepest_[a.exception];
            if (d.after == address && d.after_depth == depth && d.after_ordinal == ordinal) {
                pend(chain_[levels_.size()]);
            }
        }
    }

    // The activation that the next level of the chain is to preempt.
    bool preempts_next(const Activation& a) const
    {
        if (pended_ || levels_.size() >= chain_.size()) {
            return false;
        }
        return levels_.empty() ? a.level == kFormatting : a.level == static_cast<int>(levels_.size()) - 1;
    }

    void pend(int exception)
    {
        pended_ = true;
        sim::Board& b = m_.board;
        switch (exception) {
        case kTim6: b.tim6.inject_flags(kUif); break;  // a real update: the handler counts it
        case kTim7: b.tim7.inject_flags(kUif); break;
        case kTim15:
            // A real sample: both counters latched as a strobe would leave them.
            b.tim16.inject_capture(1, b.tim16.counter(b.now()));
            b.tim15.inject_capture(2, b.tim15.counter(b.now()));
            break;
        default:
            // SysTick; USART3 reads its ISR: the transmit register empty and
            // nothing queued, it turns TXEIE off, as after each output.
            b.nvic.set_pending(exception);
            break;
        }
    }

    void enter(int exception)
    {
        const uint32_t frame = m_.core.core_register(13);
        Activation a(exception, frame);
        if (pended_ && exception == chain_[levels_.size()]) {
            pended_ = false;
            Level l{exception, {}, m_.core.read_ram<uint32_t>(frame + 24), m_.preempted_sp(), frame, 0};
            for (const Activation& s : stack_) {
                if (s.exception != 0) {
                    l.active.push_back(s.exception);
                }
            }
            l.active.push_back(exception);
            l.preempted_depth = stack_.back().base - l.preempted_sp;
            l.end_zeit = m_.core.read_ram<uint32_t>(end_zeit_);
            a.level = static_cast<int>(levels_.size());
            levels_.push_back(l);
        }
        stack_.push_back(a);
        const Deepest& d = deepest_[exception];
        if (preempts_next(stack_.back()) && d.found && d.after == 0) {
            pend(chain_[levels_.size()]);  // its deepest point is its entry
        }
    }

    void leave()
    {
        if (stack_.back().level >= 0) {
            Level& l = levels_[stack_.back().level];
            l.returned = true;
            l.took_sample = m_.core.read_ram<uint32_t>(end_zeit_) != l.end_zeit;
        }
        stack_.pop_back();
    }

    ImageOnBoard& m_;
    const std::vector<int> chain_;
    uint32_t snprintf_ = 0, end_zeit_ = 0;
    uint32_t thread_deepest_ = 0, thread_deepest_at_ = 0;
    std::pair<uint32_t, uint32_t> messung_;
    std::vector<Activation> stack_;
    bool formatting_ = false, pended_ = false;
    int formatting_runs_ = 0;
    std::map<int, Deepest> deepest_;
    std::vector<Level> levels_;
    uint32_t natural_high_water_ = 0;
};

TEST(ImageNesting, DeepestNestingStaysWithinTheStack)
{
    IMAGE_OR_SKIP(image);
    const Chain chains[] = {{"TIM6 > TIM7 > SysTick > TIM15", kTim7}, {"TIM6 > USART3 > SysTick > TIM15", kUsart3}};
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.name);
        ImageOnBoard m(image);
        NestingRun run(m, c);
        // The second result is printed at about 2.13 s.
        const bool ran = m.core.run_until(sim::from_seconds(2.2));
        ASSERT_TRUE(ran) << m.core.fault()->what << " at PC 0x" << std::hex << m.core.fault()->pc << ": "
                         << m.core.fault()->detail;

        // The run went on as if nothing had happened.
        ASSERT_EQ(run.formatted(), 2);
        EXPECT_EQ(m.serial(), std::string(kResultLine) + "\r\n" + kResultLine + "\r\n");
        EXPECT_EQ(m.board.lcd.line(1), kResultLine);
        EXPECT_NEAR(m.core.read_ram<double>(m.address("F2_ergebnis")), kInputHz, kInputHz * 1e-9);

        // The formatting is where the thread is deepest.
        ASSERT_TRUE(run.deepest().at(0).found);
        EXPECT_GE(run.deepest().at(0).depth, run.thread_deepest())
            << "the thread goes deeper at 0x" << std::hex << run.thread_deepest_at() << " ("
            << m.function(run.thread_deepest_at()) << ")";

        // The chain happened, each level on top of the one before, each taken
        // where the level below was at its deepest, and each came back.
        const std::vector<Level>& levels = run.levels();
        ASSERT_EQ(levels.size(), 4u);
        EXPECT_EQ(levels.back().active, (std::vector<int>{kTim6, c.second, kSysTick, kTim15}));
        EXPECT_TRUE(levels.back().took_sample) << "the capture handler returned without a sample";
        std::printf("%s:\n", c.name);
        int below = 0;
        for (const Level& l : levels) {
            const auto d = run.deepest().find(below);
            ASSERT_TRUE(d != run.deepest().end() && d->second.found)
                << name_of(below) << " never ran before the forced nesting";
            EXPECT_GE(l.preempted_depth, d->second.depth)
                << name_of(l.exception) << " preempted " << name_of(below) << " above its deepest point";
            EXPECT_TRUE(l.returned) << name_of(l.exception);
            std::printf("  %-7s preempts %-7s at 0x%08X %-24s SP 0x%08X, %3u bytes below its start (deepest %3u); "
                        "%3u-byte frame, %u bytes of stack in use\n",
                        name_of(l.exception).c_str(), name_of(below).c_str(), l.preempted_pc,
                        m.function(l.preempted_pc).c_str(), l.preempted_sp, l.preempted_depth, d->second.depth,
                        l.preempted_sp - l.frame, m.stack_top - l.frame);
            below = l.exception;
        }

        const uint32_t high_water = m.core.stack_high_water(), size = m.stack_top - m.stack_bottom;
        std::printf("  stack high-water mark %u bytes of %u (%u before the forced nesting)\n", high_water, size,
                    run.natural_high_water());
        testing::Test::RecordProperty(std::string("stack_high_water_") + name_of(c.second),
                                      static_cast<int>(high_water));
        // Some paint left at the bottom: the stack never ran full.
        EXPECT_LT(high_water, size);
        EXPECT_GE(m.core.lowest_sp(), m.stack_bottom);
        // The nesting reached deeper than anything the run had done before.
        EXPECT_GT(high_water, run.natural_high_water());
    }
}

}  // namespace
