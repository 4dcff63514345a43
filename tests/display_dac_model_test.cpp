// The DAC1 model behind the display's contrast: register views of the data
// holding register, the transfer to the output, the clock gate.
#include <gtest/gtest.h>

#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

// Every test gets a fresh board: the member is constructed before SetUp runs, so the clock enable
// written there already reaches this board's RCC.
class DacModel : public ::testing::Test {
protected:
    void SetUp() override { RCC->APB1LENR |= RCC_APB1LENR_DAC12EN; }
    sim::Board board{sim::BoardConfig{true, true}};  // APB1 at 120 MHz
};

TEST_F(DacModel, EachDataRegisterAlignsItsValueOntoTheTwelveBitCode)
{
    struct Case {
        const char* reg;
        REG32 DAC_TypeDef::*target;
        uint32_t value, code1, code2;
    };
    // Worked rows: DHR12L1 drops the low four bits, 0xABCF to 0xABC; DHR8R1 keeps one byte and
    // shifts it up, 0x114 to 0x14 to 0x140; DHR12LD does the left-aligned step in each half,
    // 0x4560789F to 0x789 and 0x456.
    const Case cases[] = {
        {"DHR12R1", &DAC_TypeDef::DHR12R1, 0xFFFFF123, 0x123, 0},
        {"DHR12L1", &DAC_TypeDef::DHR12L1, 0x0000ABCF, 0xABC, 0},
        {"DHR8R1", &DAC_TypeDef::DHR8R1, 0x00000114, 0x140, 0},
        {"DHR12R2", &DAC_TypeDef::DHR12R2, 0x00000321, 0, 0x321},
        {"DHR8R2", &DAC_TypeDef::DHR8R2, 0x000000FF, 0, 0xFF0},
        {"DHR12RD", &DAC_TypeDef::DHR12RD, 0x0456F789, 0x789, 0x456},
        {"DHR12LD", &DAC_TypeDef::DHR12LD, 0x4560789F, 0x789, 0x456},
        {"DHR8RD", &DAC_TypeDef::DHR8RD, 0x00004514, 0x140, 0x450},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg);
        // Clears both channels, or a code left by the previous row would spoil the zero expected
        // of the channel this row does not write.
        DAC1->DHR12RD = 0;
        DAC1->*c.target = c.value;
        EXPECT_EQ(board.dac1.holding(1), c.code1);
        EXPECT_EQ(board.dac1.holding(2), c.code2);
        EXPECT_EQ(DAC1->DHR12RD, c.code1 | c.code2 << 16);
        EXPECT_EQ(DAC1->DHR8R1, c.code1 >> 4);
    }
}

TEST_F(DacModel, WithoutTriggerTheCodeReachesTheOutputOneBusClockLater)
{
    DAC1->CR = DAC_CR_EN1;
    const sim::Time written = board.now();
    DAC1->DHR8R1 = 20;
    // One clock at 120 MHz lasts 8.33 ns, so the old code still stands at 8 ns and the new one is
    // out at 9 ns.
    EXPECT_EQ(board.dac1.output_code(1, written + 8 * sim::kNs), 0u);
    EXPECT_EQ(board.dac1.output_code(1, written + 9 * sim::kNs), 20u << 4);  // 8.33 ns at 120 MHz
    EXPECT_EQ(DAC1->DOR1, 20u << 4);
    // The code is 20 << 4 = 320 of 4096 steps, the same as 20 of 256: about 0.258 V.
    EXPECT_NEAR(board.dac1.voltage(1, board.now()), 3.3 * 20 / 256, 1e-12);
    EXPECT_EQ(board.dac1.last_data_write(1), written);
}

TEST_F(DacModel, WithTriggerOnlyTheSoftwareTriggerMovesTheCode)
{
    DAC1->CR = DAC_CR_EN1 | (1u << 1) | (7u << 2);  // TEN1, TSEL1 = software
    DAC1->DHR12R1 = 0x800;
    // A microsecond is 120 bus clocks, ample for an untriggered transfer, so a zero output here
    // shows that the code is held back.
    board.run_for(sim::kUs);
    EXPECT_EQ(DAC1->DOR1, 0u);
    DAC1->SWTRGR = 1;
    board.run_for(sim::kUs);
    EXPECT_EQ(DAC1->DOR1, 0x800u);
    EXPECT_NEAR(board.dac1.voltage(1, board.now()), 1.65, 1e-12);
}

TEST_F(DacModel, DisabledChannelGivesNoVoltageAndUnclockedWritesAreLost)
{
    // The holding register takes the value even with the channel off; the last check needs this
    // 200 to tell a lost write from an accepted one.
    DAC1->DHR8R1 = 200;
    board.run_for(sim::kUs);
    EXPECT_EQ(board.dac1.voltage(1, board.now()), 0.0) << "EN1 is off";
    RCC->APB1LENR &= ~static_cast<uint32_t>(RCC_APB1LENR_DAC12EN);
    DAC1->CR = DAC_CR_EN1;
    DAC1->DHR8R1 = 10;
    EXPECT_EQ(DAC1->CR, 0u);
    RCC->APB1LENR |= RCC_APB1LENR_DAC12EN;
    // Looked at again with the clock back on, since a zero read through a gated register alone
    // would not prove that the write was dropped.
    EXPECT_EQ(board.dac1.cr(), 0u);
    EXPECT_EQ(board.dac1.holding(1), 200u << 4);
}

}  // namespace
