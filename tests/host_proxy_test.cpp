// The host back-end's register proxies: every access reaches the simulated bus
// by its device address, a compound assignment as a read and then a write.
#include <gtest/gtest.h>

#include <vector>

#include "board.h"
#include "stm32h7xx_hal.h"

namespace {

// Stands in for a peripheral in a window that no board model uses (TIM2).
class Recorder : public sim::Device {
public:
    struct Access {
        char kind;
        uint32_t offset, value;
        unsigned size;
    };
    const char* name() const override { return "recorder"; }
    uint32_t read(uint32_t offset, unsigned size, sim::Time) override
    {
        log.push_back({'R', offset, stored, size});
        return stored;
    }
    void write(uint32_t offset, uint32_t value, unsigned size, sim::Time) override
    {
        log.push_back({'W', offset, value, size});
        stored = value;
    }
    std::vector<Access> log;
    uint32_t stored = 0x100;
};

constexpr uint32_t kTim2 = 0x40000000;
constexpr uint32_t kTim3 = 0x40000400;

TEST(HostProxy, CompoundAssignmentIsAReadThenAWrite)
{
    sim::Board board;
    Recorder rec;
    board.bus.map(kTim2, 0x400, &rec);
    TIM_TypeDef* tim2 = DEVICE_BLOCK(TIM_TypeDef, kTim2);

    tim2->SMCR |= 0x50;
    ASSERT_EQ(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[0].kind, 'R');
    EXPECT_EQ(rec.log[0].offset, 0x08u);
    EXPECT_EQ(rec.log[1].kind, 'W');
    EXPECT_EQ(rec.log[1].offset, 0x08u);
    EXPECT_EQ(rec.log[1].value, 0x150u);

    rec.log.clear();
    tim2->ARR = 239;  // a plain assignment is one store
    const uint32_t v = tim2->CCR2;
    ASSERT_EQ(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[0].kind, 'W');
    EXPECT_EQ(rec.log[0].offset, 0x2Cu);
    EXPECT_EQ(rec.log[1].kind, 'R');
    EXPECT_EQ(rec.log[1].offset, 0x38u);
    EXPECT_EQ(v, 239u);
}

TEST(HostProxy, ByteRegistersAreByteAccesses)
{
    sim::Board board;
    __NVIC_SetPriority(TIM15_IRQn, 4);
    EXPECT_EQ(board.nvic.priority_byte(16 + 116), 0x40);
    EXPECT_EQ(__NVIC_GetPriority(TIM15_IRQn), 4u);
    __NVIC_SetPriority(SysTick_IRQn, 8);
    EXPECT_EQ(board.nvic.priority_byte(15), 0x80);
}

TEST(HostProxy, AnAddressNoModelOwnsFailsAndIsNamed)
{
    sim::Board board;
    TIM_TypeDef* tim3 = DEVICE_BLOCK(TIM_TypeDef, kTim3);
    try {
        tim3->CR1 = 1;
        FAIL() << "the write reached nothing and did not fail";
    } catch (const sim::BusFault& fault) {
        EXPECT_EQ(fault.address(), kTim3);
        EXPECT_NE(std::string(fault.what()).find("0x40000400"), std::string::npos) << fault.what();
    }
    EXPECT_THROW(static_cast<void>(static_cast<uint32_t>(tim3->SR)), sim::BusFault);

    // A megabyte in which no model has a window at all fails the same way.
    constexpr uint32_t kNothingNear = 0x60000000u;
    try {
        static_cast<void>(board.bus.read(kNothingNear, 4, 0));
        FAIL() << "the read reached nothing and did not fail";
    } catch (const sim::BusFault& fault) {
        EXPECT_EQ(fault.address(), kNothingNear);
    }
    EXPECT_EQ(board.bus.owner(kNothingNear), nullptr);
    EXPECT_EQ(board.bus.owner(kTim3), nullptr);
    EXPECT_NE(board.bus.owner(0x40014000u), nullptr);  // TIM15
}

// Without a board (none yet, or after it is gone) every register access and
// barrier fails, saying so, instead of reaching a board that is not there.
TEST(HostProxy, AnAccessWithNoBoardFailsAndSaysSo)
{
    const auto fails_for_want_of_a_board = [](const char* what, auto access) {
        try {
            access();
            ADD_FAILURE() << what << " reached no board and did not fail";
        } catch (const sim::BusFault& fault) {
            EXPECT_NE(std::string(fault.what()).find("no simulated board"), std::string::npos) << fault.what();
        }
    };
    const auto each_access = [&] {
        fails_for_want_of_a_board("a read", [] { static_cast<void>(static_cast<uint32_t>(TIM15->SR)); });
        fails_for_want_of_a_board("a write", [] { TIM15->SR = 0; });
        fails_for_want_of_a_board("a byte write", [] { __NVIC_SetPriority(TIM15_IRQn, 4); });
        fails_for_want_of_a_board("a barrier", [] { __ISB(); });
    };
    each_access();
    {
        sim::Board board;
        TIM15->SR = 0;  // reaches the board
    }
    each_access();
}

}  // namespace
