// The clock, power and tick configuration on the models: HAL_Init's tick and
// grouping, SystemClock_Config's writes in order and the clock tree they
// give, the fallback without a crystal, the waits and their time-outs.
#include <gtest/gtest.h>

#include <vector>

#include "main.h"
#include "startup_register_log.h"

namespace {

using namespace startup_test;

// From power-on up to the clock configuration, as main runs it (without the
// caches, which these tests do not look at).
void library_ready()
{
    SystemInit();
    HAL_Init();
}

TEST(HalInit, ArmsTheTickFromTheResetClockAndCallsTheMspSetUp)
{
    sim::Board board;
    SystemInit();
    RegisterLog log(board);
    const HAL_StatusTypeDef status = HAL_Init();

    EXPECT_EQ(status, HAL_OK);
    EXPECT_EQ(SystemCoreClock, 64'000'000u);
    EXPECT_EQ(SystemD2Clock, 64'000'000u);
    EXPECT_EQ(uwTickPrio, 8u);
    const std::vector<Change> expected = {
        {"SCB_AIRCR_PRIGROUP", 3},     // 4 pre-emption bits, no sub-priority
        {"SHPR_SYSTICK", 0x80},        // priority 8
        {"SYST_RVR", 63'999},          // 1 ms at 64 MHz
        {"RCC_APB4ENR", 1u << 1},      // HAL_MspInit: SYSCFG clock
    };
    EXPECT_EQ(log.changes, expected);
}

TEST(HalInit, ComputesTheCoreAndAhbClocksLikeTheClockTree)
{
    // D1CorePrescTable against the model's dividers, for every code of the
    // core prescaler and of the AHB prescaler.
    sim::Board board;
    SystemInit();
    for (uint32_t code = 0; code < 16; ++code) {
        for (const uint32_t d1cfgr : {code << 8, code}) {
            board.rcc.write(kRccD1cfgr, d1cfgr, 4, board.now());
            HAL_Init();
            EXPECT_EQ(SystemCoreClock, board.rcc.clocks().cpu) << "D1CFGR " << d1cfgr;
            EXPECT_EQ(SystemD2Clock, board.rcc.clocks().hclk) << "D1CFGR " << d1cfgr;
        }
    }
}

TEST(SystemClockConfig, WritesSupplyVoltagePllBusesAndTimersInOrder)
{
    sim::Board board;
    library_ready();
    RegisterLog log(board);

    SystemClock_Config();

    const std::vector<Change> expected = {
        {"PWR_CR3", 0x2},  // LDO, and the supply configuration locked
        {"PWR_D3CR_VOS", 0xC000},
        {"SYSCFG_PWRCR", 1},             // overdrive
        {"RCC_CR", (1u << 16) | 1u},     // HSEON, once VOSRDY is set
        {"RCC_PLLCKSELR", 0x52},         // HSE, DIVM1 = 5
        {"RCC_PLL1DIVR", 0x010103DF},    // N 480, P 2, Q 2, R 2
        {"RCC_PLLCFGR", 0x4},            // PLL1RGE = 1, wide VCO
        {"RCC_PLLCFGR", 0x70004},        // P, Q, R outputs on
        {"RCC_PLLCFGR", 0x70005},        // fraction latched
        {"RCC_CR", (1u << 24) | (1u << 16) | 1u},  // PLL1ON
        {"RCC_D1CFGR", 0x40},            // dividers that divide more: before the switch
        {"RCC_D2CFGR", 0x40},
        {"RCC_D2CFGR", 0x440},
        {"RCC_D3CFGR", 0x40},
        {"RCC_D1CFGR", 0x48},
        {"RCC_CFGR", 0x3},               // PLL1 P
        {"FLASH_ACR_LATENCY", 4},        // from the reset's 7: fewer only after the switch
        {"SYST_RVR", 479'999},
        {"RCC_CFGR", 0x8003},            // TIMPRE
    };
    EXPECT_EQ(log.changes, expected);
}

TEST(SystemClockConfig, GivesTheOperatingClockTree)
{
    sim::Board board;
    library_ready();
    SystemClock_Config();

    const sim::ClockFrequencies& c = board.rcc.clocks();
    EXPECT_EQ(SystemCoreClock, 480'000'000u);
    EXPECT_EQ(c.cpu, 480'000'000u);
    EXPECT_EQ(c.hclk, 240'000'000u);
    for (const uint64_t pclk : {c.pclk1, c.pclk2, c.pclk3, c.pclk4}) {
        EXPECT_EQ(pclk, 120'000'000u);
    }
    EXPECT_EQ(c.timers_apb1, SystemCoreClock / 2);
    EXPECT_EQ(c.timers_apb2, SystemCoreClock / 2);
    EXPECT_EQ(c.usart234578, SystemCoreClock / 4);
    EXPECT_EQ(SystemD2Clock, 64'000'000u) << "only HAL_Init writes it";
    EXPECT_EQ(board.scs.systick().load(), 479'999u);
    EXPECT_EQ(board.nvic.priority_byte(15), 0x80);
    EXPECT_EQ(board.flash.worst_underrun_hz(), 0u) << "a clock ran with too few flash wait states";
    EXPECT_TRUE(board.pwr.overdrive());
}

TEST(SystemClockConfig, WithoutACrystalRunsOnTheInternalOscillator)
{
    sim::Board board{sim::BoardConfig{false, false}};
    library_ready();
    RegisterLog log(board);
    const sim::Time start = board.now();

    SystemClock_Config();

    const sim::ClockFrequencies& c = board.rcc.clocks();
    EXPECT_EQ(SystemCoreClock, 64'000'000u);
    EXPECT_EQ(c.cpu, 64'000'000u);
    EXPECT_EQ(c.hclk, 32'000'000u);
    EXPECT_EQ(c.pclk1, 16'000'000u);
    EXPECT_EQ(c.timers_apb1, 32'000'000u);
    EXPECT_EQ(c.timers_apb2, 32'000'000u);
    EXPECT_EQ(c.usart234578, SystemCoreClock / 4);
    EXPECT_EQ(board.scs.systick().load(), 63'999u) << "the tick keeps its 1 ms";
    // The crystal's time-out (100 ms of uwTick) passed; PLL1 was never started.
    EXPECT_GE(board.now() - start, 100 * sim::kMs);
    EXPECT_LT(board.now() - start, 110 * sim::kMs);
    EXPECT_TRUE(log.of("RCC_PLLCKSELR").empty());
    EXPECT_EQ(log.first("RCC_CR", 1u << 24), -1) << "PLL1 started";
    EXPECT_EQ(log.of("RCC_CFGR"), std::vector<uint32_t>{0x8000}) << "only TIMPRE, no switch";
    EXPECT_EQ(board.rcc.reg(kRccD1cfgr), 0x48u);
    EXPECT_EQ(board.rcc.reg(kRccD2cfgr), 0x440u);
    EXPECT_EQ(board.rcc.reg(kRccD3cfgr), 0x40u);
}

TEST(SystemClockConfig, StartsTheCrystalOnlyOnceTheCoreVoltageIsReady)
{
    sim::Board board;
    board.pwr.set_vos_settle(3 * sim::kMs);
    library_ready();
    RegisterLog log(board);
    SystemClock_Config();

    const int vos = log.first("PWR_D3CR_VOS", 0xC000);
    const int hse = log.first("RCC_CR", 1u << 16);
    ASSERT_GE(vos, 0);
    ASSERT_GT(hse, vos);
    EXPECT_GE(log.times[hse], board.pwr.vos_ready_since());
    EXPECT_GE(log.times[hse] - log.times[vos], 3 * sim::kMs);
    EXPECT_EQ(SystemCoreClock, 480'000'000u);
}

TEST(SystemClockConfig, WaitsForTheCoreVoltageWithoutATimeOut)
{
    sim::Board board;
    board.pwr.set_vos_settle(sim::kNever);
    RegisterLog log(board);
    board.start([] {
        library_ready();
        SystemClock_Config();
    });
    board.run_for(300 * sim::kMs);

    EXPECT_GE(uwTick, 299u) << "the tick runs meanwhile";
    EXPECT_EQ(log.first("RCC_CR", 1u << 16), -1) << "went on without VOSRDY";
    EXPECT_EQ(board.rcc.clocks().cpu, 64'000'000u);
}

// The supply request on every state of the write-once supply configuration.
struct SupplyCase {
    const char* name;
    int locked_with;          // -1: still writable; else the bits written once before
    sim::Time settle;         // of ACTVOSRDY after the write
    HAL_StatusTypeDef status;
    unsigned writes;          // of PWR_CR3 by the call
};

class ConfigSupply : public ::testing::TestWithParam<SupplyCase> {};

TEST_P(ConfigSupply, WritesOnceAndWaitsOrOnlyCompares)
{
    const SupplyCase& k = GetParam();
    sim::Board board;
    library_ready();
    if (k.locked_with >= 0) {
        board.pwr.write(0x0C, static_cast<uint32_t>(k.locked_with), 4, board.now());
    }
    board.pwr.set_supply_settle(k.settle);
    const unsigned before = board.pwr.cr3_writes();
    const uint32_t tick = uwTick;

    EXPECT_EQ(HAL_PWREx_ConfigSupply(PWR_CR3_LDOEN), k.status);
    EXPECT_EQ(board.pwr.cr3_writes() - before, k.writes);
    EXPECT_EQ(board.pwr.cr3() & 0x7u, k.locked_with >= 0 ? uint32_t(k.locked_with) : PWR_CR3_LDOEN);
    if (k.status == HAL_TIMEOUT) {
        EXPECT_GT(uwTick - tick, 1000u);
        EXPECT_LE(uwTick - tick, 1002u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, ConfigSupply,
    ::testing::Values(SupplyCase{"writable", -1, 20 * sim::kUs, HAL_OK, 1},
                      SupplyCase{"locked_with_ldo", 0x2, 20 * sim::kUs, HAL_OK, 0},
                      SupplyCase{"locked_with_bypass", 0x1, 20 * sim::kUs, HAL_ERROR, 0},
                      SupplyCase{"never_ready", -1, sim::kNever, HAL_TIMEOUT, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockConfig, RefusesAnUnlockedPllAndKeepsTheSlowerBuses)
{
    // The switch itself, on a PLL that was never started.
    sim::Board board;
    library_ready();
    RCC_ClkInitTypeDef clk = {};
    clk.ClockType = 0x3F;
    clk.SYSCLKSource = 3;
    clk.AHBCLKDivider = 8;
    clk.APB3CLKDivider = 0x40;
    clk.APB1CLKDivider = 0x40;
    clk.APB2CLKDivider = 0x400;
    clk.APB4CLKDivider = 0x40;

    EXPECT_EQ(HAL_RCC_ClockConfig(&clk, 4), HAL_ERROR);
    EXPECT_EQ(board.rcc.reg(kRccCfgr) & 0x3Fu, 0u) << "switched to PLL1";
    EXPECT_EQ(board.rcc.clocks().hclk, 32'000'000u);
    EXPECT_EQ(SystemCoreClock, 64'000'000u);
    EXPECT_EQ(board.scs.systick().load(), 63'999u);
}

class Tick : public ::testing::TestWithParam<bool> {};

TEST_P(Tick, CountsAThousandPerVirtualSecond)
{
    sim::Board board{sim::BoardConfig{GetParam(), false}};
    board.start([] {
        library_ready();
        SystemClock_Config();
        for (;;) {
            __NOP();
        }
    });
    board.run_for(200 * sim::kMs);
    const uint32_t before = uwTick;
    const uint64_t taken = board.nvic.taken(15);
    board.run_for(sim::kS);
    EXPECT_EQ(uwTick - before, 1000u);
    EXPECT_EQ(board.nvic.taken(15) - taken, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, Tick, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "crystal" : "no_crystal"); });

}  // namespace
