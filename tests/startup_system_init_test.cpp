// SystemInit: its register writes in order, from a board that was running the
// operating clocks (a reset without power loss), and the silicon-revision
// condition of the AXI interconnect write.
#include <gtest/gtest.h>

#include <vector>

#include "startup_register_log.h"
#include "stm32h7xx.h"

namespace {

using startup_test::Change;
using namespace startup_test;

constexpr uint32_t HSION = 1u << 0, CSION = 1u << 7, HSI48ON = 1u << 12, HSEON = 1u << 16,
                   HSEBYP = 1u << 18, PLL1ON = 1u << 24;

// The clock controller as the operating state leaves it, and every register
// SystemInit writes holding something else than what it writes, so that each
// write shows as a change.
void dirty_operating_state(sim::Board& board)
{
    sim::Rcc& rcc = board.rcc;
    rcc.write(kRccCr, (rcc.reg(kRccCr) & ~HSION) | HSEBYP | CSION | HSI48ON, 4, 0);
    rcc.write(kRccPll1fracr, 0x40, 4, 0);
    rcc.write(kRccPll2fracr, 0x40, 4, 0);
    rcc.write(kRccPll3fracr, 0x40, 4, 0);
    rcc.write(kRccCier, 0x1FF, 4, 0);
}

struct RevisionCase {
    uint16_t revision;
    bool axi_override;
};

class SystemInitOnRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(SystemInitOnRevision, WritesTheResetClockTheOverrideAndTheTableAddressInOrder)
{
    sim::Board board{sim::BoardConfig{true, true}};
    board.dbgmcu.set_revision(GetParam().revision);
    dirty_operating_state(board);
    ASSERT_NE(board.rcc.reg(kRccCr) & (HSEON | PLL1ON), 0u);
    RegisterLog log(board);

    SystemInit();

    const uint32_t cr_on = HSION | CSION | HSI48ON | HSEON | HSEBYP | PLL1ON;
    std::vector<Change> expected = {
        {"SCB_CPACR", 0x00F00000},
        {"RCC_CR", cr_on},           // HSION set
        {"RCC_CFGR", 0},             // system clock from HSI, TIMPRE off
        {"RCC_CR", HSION | HSEBYP},  // every other oscillator and PLL off
        {"RCC_D1CFGR", 0},
        {"RCC_D2CFGR", 0},
        {"RCC_D3CFGR", 0},
        {"RCC_PLLCKSELR", 0},
        {"RCC_PLLCFGR", 0},
        {"RCC_PLL1DIVR", 0},
        {"RCC_PLL1FRACR", 0},
        {"RCC_PLL2DIVR", 0},
        {"RCC_PLL2FRACR", 0},
        {"RCC_PLL3DIVR", 0},
        {"RCC_PLL3FRACR", 0},
        {"RCC_CR", HSION},  // bypass cleared with HSE stopped
        {"RCC_CIER", 0},
    };
    if (GetParam().axi_override) {
        expected.push_back({"AXI_TARG7_FN_MOD", 1});
    }
    expected.push_back({"SCB_VTOR", 0x08000000});
    EXPECT_EQ(log.changes, expected);

    EXPECT_EQ(board.axi.writes(), GetParam().axi_override ? 1u : 0u);
    EXPECT_EQ(board.dbgmcu.idcode_reads(), 1u);
    EXPECT_EQ(board.rcc.clocks().cpu, 64'000'000u);
    EXPECT_EQ(board.rcc.clocks().timers_apb2, 64'000'000u);
}

INSTANTIATE_TEST_SUITE_P(Revisions, SystemInitOnRevision,
                         ::testing::Values(RevisionCase{0x1003, true},   // revision Y
                                           RevisionCase{0x1FFF, true},
                                           RevisionCase{0x2000, false},  // the limit
                                           RevisionCase{0x2003, false}), // revision V
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "rev_%04X", info.param.revision);
                             return std::string(name);
                         });

}  // namespace
