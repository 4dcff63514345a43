// The NVIC model's choice of the exception to take: group priority under
// PRIGROUP first, then the whole priority byte, then the lower number; and
// whether anything pending may preempt a given execution priority.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "nvic.h"

namespace {

constexpr int kHardFault = 3, kSysTick = 15;
constexpr int irq(int n) { return 16 + n; }

struct Pend {
    int exception;
    uint8_t priority;
};

struct ChoiceCase {
    const char* name;
    unsigned prigroup;
    std::vector<Pend> pending;
    int expected;
    int expected_group;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class NvicChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(NvicChoice, TakesTheBestPendingOne)
{
    const ChoiceCase& c = GetParam();
    sim::Nvic nvic;
    nvic.set_prigroup(c.prigroup);
    for (const Pend& p : c.pending) {
        if (p.exception >= 16) {
            nvic.set_enabled(p.exception - 16, true);
        }
        if (p.exception > kHardFault) {
            nvic.set_priority_byte(p.exception, p.priority);
        }
        nvic.set_pending(p.exception);
    }
    EXPECT_EQ(nvic.best_pending(), c.expected);
    EXPECT_EQ(nvic.best_pending_priority(), c.expected_group);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NvicChoice,
    ::testing::Values(
        // PRIGROUP 3: the upper four bits are the group, nothing is left for a sub-priority.
        ChoiceCase{"LowerGroupWins", 3, {{irq(116), 0x40}, {irq(55), 0x20}}, irq(55), 0x20},
        ChoiceCase{"SameByteLowerNumberWins", 3, {{irq(116), 0x40}, {irq(55), 0x40}}, irq(55), 0x40},
        // PRIGROUP 5: bits 7..6 are the group, bits 5..4 the sub-priority.
        ChoiceCase{"SameGroupLowerSubPriorityWins", 5, {{irq(10), 0x70}, {irq(90), 0x50}}, irq(90), 0x40},
        ChoiceCase{"GroupBeatsSubPriority", 5, {{irq(10), 0x30}, {irq(90), 0x40}}, irq(10), 0x00},
        // PRIGROUP 7: no group bits at all, the byte alone orders them.
        ChoiceCase{"NoGroupBitsTheByteOrders", 7, {{irq(10), 0x80}, {irq(90), 0x10}}, irq(90), 0x00},
        ChoiceCase{"FixedPriorityBeatsEveryByte", 3, {{irq(5), 0x00}, {kHardFault, 0}}, kHardFault, -1},
        ChoiceCase{"SystemHandlerByItsByte", 3, {{kSysTick, 0x10}, {irq(0), 0x20}}, kSysTick, 0x10}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(NvicModel, PreemptsOnlyAHigherGroupAndFindsTheNextWhenTheBestIsTaken)
{
    sim::Nvic nvic;
    nvic.set_prigroup(5);
    for (int n : {7, 8, 9}) {
        nvic.set_enabled(n, true);
    }
    nvic.set_priority_byte(irq(7), 0x50);  // group 0x40, sub-priority 1
    nvic.set_priority_byte(irq(8), 0x40);  // group 0x40, sub-priority 0
    nvic.set_priority_byte(irq(9), 0x80);
    EXPECT_EQ(nvic.best_pending(), 0);
    EXPECT_FALSE(nvic.may_preempt(sim::kThreadPriority));  // nothing pending (may_preempt is exact once searched)
    nvic.set_pending(irq(9));
    nvic.set_pending(irq(7));
    nvic.set_pending(irq(8));
    ASSERT_EQ(nvic.best_pending(), irq(8));
    EXPECT_TRUE(nvic.may_preempt(0x80));
    EXPECT_FALSE(nvic.may_preempt(0x40));  // the same group does not preempt

    nvic.activate(irq(8));
    EXPECT_EQ(nvic.best_pending(), irq(7));
    nvic.activate(irq(7));
    EXPECT_EQ(nvic.best_pending(), irq(9));
    // A new priority reorders what is pending.
    nvic.set_priority_byte(irq(9), 0x00);
    nvic.set_pending(irq(6));
    nvic.set_enabled(6, true);
    nvic.set_priority_byte(irq(6), 0x10);
    EXPECT_EQ(nvic.best_pending(), irq(9));
    nvic.deactivate(irq(7));
    nvic.deactivate(irq(8));
    nvic.activate(irq(9));
    EXPECT_EQ(nvic.best_pending(), irq(6));
    nvic.activate(irq(6));
    EXPECT_EQ(nvic.best_pending(), 0);
    EXPECT_FALSE(nvic.may_preempt(sim::kThreadPriority));
}

TEST(NvicModel, ALineStillHighPendsAgainWhenItsHandlerReturns)
{
    sim::Nvic nvic;
    nvic.set_enabled(116, true);
    nvic.set_line(116, true);
    ASSERT_EQ(nvic.best_pending(), irq(116));
    nvic.activate(irq(116));
    EXPECT_EQ(nvic.best_pending(), 0);
    nvic.deactivate(irq(116));
    EXPECT_EQ(nvic.best_pending(), irq(116));  // the line stayed high
    nvic.activate(irq(116));
    nvic.set_line(116, false);
    nvic.deactivate(irq(116));
    EXPECT_EQ(nvic.best_pending(), 0);
}

}  // namespace
