// The clock configuration on a board whose crystal starts late or whose PLL1
// never locks: which clock it leaves running, and what the ready flags then
// say (HSERDY alone does not tell the fallback).
#include <gtest/gtest.h>

#include "main.h"
#include "startup_register_log.h"

namespace {

using namespace startup_test;

constexpr uint32_t kHseOn = 1u << 16, kHseRdy = 1u << 17, kPll1Rdy = 1u << 25;

struct ClockFault {
    const char* name;
    sim::Time crystal_start;  // board time from which the crystal oscillates
    bool pll1_locks;
    uint32_t core_hz;         // SystemCoreClock the configuration leaves
    bool hse_ready_at_end;    // HSERDY when it returns
};
void PrintTo(const ClockFault& c, std::ostream* os) { *os << c.name; }

class ClockFaults : public ::testing::TestWithParam<ClockFault> {};

TEST_P(ClockFaults, LeaveTheClockThatRunsInSwsWhateverHserdySays)
{
    const ClockFault& c = GetParam();
    sim::BoardConfig config{true, false};
    config.crystal_start = c.crystal_start;
    config.pll1_locks = c.pll1_locks;
    sim::Board board{config};
    SystemInit();
    HAL_Init();
    SystemClock_Config();

    const bool on_pll = c.core_hz == 480'000'000u;
    EXPECT_EQ(SystemCoreClock, c.core_hz);
    EXPECT_EQ(board.rcc.clocks().timers_apb2, SystemCoreClock / 2);
    EXPECT_EQ((board.rcc.reg(kRccCfgr) >> 3) & 7u, on_pll ? 3u : 0u) << "SWS";
    EXPECT_EQ((board.rcc.reg(kRccCr) & kHseRdy) != 0, c.hse_ready_at_end);
    EXPECT_EQ((board.rcc.reg(kRccCr) & kPll1Rdy) != 0, on_pll);
    EXPECT_NE(board.rcc.reg(kRccCr) & kHseOn, 0u) << "the time-out leaves the crystal switched on";

    // A crystal that comes up late sets HSERDY when it does, not before, and
    // the system clock stays where the configuration left it.
    while ((board.rcc.reg(kRccCr) & kHseRdy) == 0 && board.now() < sim::kS) {
        __NOP();
    }
    EXPECT_NE(board.rcc.reg(kRccCr) & kHseRdy, 0u);
    if (!c.hse_ready_at_end) {
        EXPECT_GE(board.now(), c.crystal_start);
        EXPECT_LT(board.now(), c.crystal_start + 10 * sim::kUs);
    }
    EXPECT_EQ(board.rcc.clocks().cpu, c.core_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Board, ClockFaults,
    ::testing::Values(ClockFault{"CrystalStartsWithinTheTimeOut", 50 * sim::kMs, true, 480'000'000u, true},
                      ClockFault{"CrystalStartsAfterTheTimeOut", 150 * sim::kMs, true, 64'000'000u, false},
                      ClockFault{"PllNeverLocks", 0, false, 64'000'000u, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
