// Function entries inside a handler: with no point hook a call only owes its
// cycles, spent with the handler's next device access; while a hook is set,
// every call is a point of its own. The hook may come or go while the handler
// runs, and back in thread mode a call is a point again.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "board.h"
#include "stm32h7xx_hal.h"

extern "C" void __cyg_profile_func_enter(void* function, void* caller);

namespace {

constexpr uint32_t kTim2 = 0x40000000;  // a window no board model uses
constexpr int kException = 16 + TIM2_IRQn;
constexpr int kCalls = 6;
constexpr int kNever = -2;        // the hook is not set (or not cleared) in the handler
constexpr int kBeforeEntry = -1;  // set before the exception is taken

// When the handler's register write reaches the bus.
class Stamp : public sim::Device {
public:
    const char* name() const override { return "stamp"; }
    uint32_t read(uint32_t, unsigned, sim::Time) override { return 0; }
    void write(uint32_t, uint32_t, unsigned, sim::Time now) override { written_at = now; }
    sim::Time written_at = 0;
};

struct Case {
    const char* name;
    int hook_from;   // the call before which the hook is set (kBeforeEntry, kNever)
    int hook_until;  // the call before which the handler clears it (kCalls: before its write; kNever)
    bool hooked(int call) const
    {
        const bool set = hook_from != kNever && call >= hook_from;
        const bool cleared = hook_until != kNever && call >= hook_until;
        return set && !cleared;
    }
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// What the handler saw.
struct HandlerRun {
    sim::Board* board = nullptr;
    Case c{};
    int points_in_handler = 0;
    std::vector<sim::Time> advanced;  // per call: how far virtual time moved at the entry
    sim::Time before_write = 0, after_write = 0;
};
HandlerRun* run = nullptr;

void set_hook()
{
    run->board->cpu.set_point_hook([](sim::Cpu& cpu) {
        if (cpu.active_exception() == kException) {
            ++run->points_in_handler;
        }
    });
}

void handler()
{
    sim::Board& b = *run->board;
    for (int i = 0; i < kCalls; ++i) {
        if (i == run->c.hook_from) {
            set_hook();
        }
        if (i == run->c.hook_until) {
            b.cpu.set_point_hook(nullptr);
        }
        const sim::Time before = b.now();
        __cyg_profile_func_enter(reinterpret_cast<void*>(&handler), nullptr);
        run->advanced.push_back(b.now() - before);
    }
    if (run->c.hook_until == kCalls) {
        b.cpu.set_point_hook(nullptr);
    }
    run->before_write = b.now();
    DEVICE_BLOCK(TIM_TypeDef, kTim2)->CR1 = 1;
    run->after_write = b.now();
}

class HandlerCalls : public testing::TestWithParam<Case> {};

TEST_P(HandlerCalls, OweTheirCyclesUnlessAHookMakesThemPoints)
{
    const Case c = GetParam();
    sim::Board board;
    Stamp stamp;
    board.bus.map(kTim2, 0x400, &stamp);
    // 64 MHz: a cycle is 15625 ps exactly, so the sums below are exact.
    ASSERT_EQ(board.cpu.core_hz(), 64000000u);
    constexpr sim::Time kCycle = 15625;
    HandlerRun r;
    r.board = &board;
    r.c = c;
    run = &r;
    board.cpu.set_handler(kException, handler);
    if (c.hook_from == kBeforeEntry) {
        set_hook();
    }
    __NVIC_EnableIRQ(TIM2_IRQn);
    board.nvic.set_pending(kException);
    __DSB();  // a point: the exception is taken here
    ASSERT_EQ(board.nvic.taken(kException), 1u);
    // Back in thread mode a call is a point: it owes nothing.
    const sim::Time back = board.now();
    __cyg_profile_func_enter(reinterpret_cast<void*>(&handler), nullptr);
    EXPECT_EQ(board.now() - back, board.cpu.costs.call * kCycle);
    board.cpu.set_point_hook(nullptr);

    // Owed cycles are spent with the next point's own: a hooked call's, or
    // the write's, which reaches the bus before them.
    const sim::Cpu::Costs& costs = board.cpu.costs;
    unsigned owed = 0;
    int points = 0;
    ASSERT_EQ(r.advanced.size(), std::size_t(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        if (c.hooked(i)) {
            EXPECT_EQ(r.advanced[i], (costs.call + owed) * kCycle) << "call " << i;
            owed = 0;
            ++points;
        } else {
            EXPECT_EQ(r.advanced[i], 0u) << "call " << i;
            owed += costs.call;
        }
    }
    EXPECT_EQ(r.points_in_handler, points + (c.hooked(kCalls) ? 1 : 0));
    EXPECT_EQ(stamp.written_at, r.before_write);
    EXPECT_EQ(r.after_write - r.before_write, (costs.write + owed) * kCycle);
    run = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Table, HandlerCalls,
                         testing::Values(Case{"NoHook", kNever, kNever},
                                         Case{"HookedThroughout", kBeforeEntry, kNever},
                                         Case{"HookSetInside", 2, kNever},
                                         Case{"HookClearedInside", kBeforeEntry, 3},
                                         Case{"HookSetAndCleared", 1, 4},
                                         Case{"HookClearedBeforeTheWrite", 0, kCalls}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
