// The reset path on the board: Reset_Handler, SystemInit, the FPU, main's
// caches, library, clocks and GPIO step, up to the measurement cycle; and the
// core exception handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main.h"
#include "startup_register_log.h"

extern "C" void Reset_Handler(void);

namespace {

using namespace startup_test;

constexpr uint32_t kIc = 1u << 17, kDc = 1u << 16;

// Runs the reset path, main and its measurement loop, for `duration`.
void run_reset_path(sim::Board& board, sim::Time duration)
{
    board.start([] { Reset_Handler(); });
    board.run_for(duration);
}

struct ClockCase {
    const char* name;
    bool crystal;
    uint32_t core;
    uint32_t timers;
};

class ResetPath : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ResetPath, BringsUpCachesClocksAndTheTimerClockBeforeTheMeasurement)
{
    const ClockCase& k = GetParam();
    sim::Board board{sim::BoardConfig{k.crystal, false}};
    RegisterLog log(board);
    // What the caches were when the library started: its first write is the
    // priority grouping.
    uint32_t ccr_at_library = 0;
    std::size_t dcisw_at_dc = 0;
    uint64_t iciallu_at_ic = 0;
    log.on_change = [&] {
        const Change& c = log.changes.back();
        if (c.reg == "SCB_AIRCR_PRIGROUP" && ccr_at_library == 0) {
            ccr_at_library = board.scs.ccr();
        }
        if (c.reg == "SCB_CCR" && (c.value & kDc) && dcisw_at_dc == 0) {
            dcisw_at_dc = board.scs.dcisw_writes().size();
        }
        if (c.reg == "SCB_CCR" && (c.value & kIc) && iciallu_at_ic == 0) {
            iciallu_at_ic = board.scs.icache_invalidations();
        }
    };

    run_reset_path(board, 150 * sim::kMs);

    EXPECT_EQ(SystemCoreClock, k.core);
    EXPECT_EQ(SystemTimerClock, k.timers);
    EXPECT_EQ(board.rcc.clocks().timers_apb1, SystemTimerClock);
    EXPECT_EQ(board.rcc.clocks().timers_apb2, SystemTimerClock);
    EXPECT_EQ(board.rcc.clocks().usart234578, SystemCoreClock / 4);

    // FPU: full access, then default-NaN mode only.
    EXPECT_EQ(board.scs.cpacr(), 0x00F00000u);
    EXPECT_EQ(board.cpu.fpscr, 0x02000000u);

    // Caches: instruction cache invalidated once before it is on, the data
    // cache invalidated line by line before it is on, both before the library.
    EXPECT_EQ(board.scs.ccr() & (kIc | kDc), kIc | kDc);
    EXPECT_EQ(ccr_at_library & (kIc | kDc), kIc | kDc);
    EXPECT_EQ(iciallu_at_ic, 1u);
    EXPECT_EQ(dcisw_at_dc, 128u * 4u);
    EXPECT_EQ(log.first("SCB_CCR", kIc), log.first("SCB_CCR", 0)) << "instruction cache first";

    // GPIO port H clocked, after the clock configuration.
    EXPECT_TRUE(board.rcc.enabled(sim::RccEnable::AHB4, 7));
    EXPECT_GT(log.first("RCC_AHB4ENR", 1u << 7), log.first("RCC_CFGR", 1u << 15));
    EXPECT_EQ(board.scs.vtor(), 0x08000000u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ResetPath,
                         ::testing::Values(ClockCase{"crystal", true, 480'000'000, 240'000'000},
                                           ClockCase{"no_crystal", false, 64'000'000, 32'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The whole system from reset.
TEST(ResetPath, PrintsATenMegahertzInputOnTheSerialPort)
{
    sim::Board board;
    board.signal.set({10e6, 0.3, 0, 0, {}, 1});
    run_reset_path(board, 2500 * sim::kMs);

    // One line per window after the first (evaluated at once after the start
    // and dropped): at about 1.1 s and 2.1 s.
    EXPECT_EQ(board.usart3.tx_text(), "1.0000000000E+07\r\n1.0000000000E+07\r\n");
    EXPECT_EQ(board.lcd.line(1), "1.0000000000E+07");
}

TEST(ResetPath, InvalidatesTheDataCacheByEverySetAndWayFromTheTop)
{
    sim::Board board;
    run_reset_path(board, 5 * sim::kMs);

    // CCSIDR: 128 sets, 4 ways; sets from 127 down, in each set the ways from 3 down.
    std::vector<uint32_t> expected;
    for (int set = 127; set >= 0; --set) {
        for (int way = 3; way >= 0; --way) {
            expected.push_back((uint32_t(set) << 5) | (uint32_t(way) << 30));
        }
    }
    EXPECT_EQ(board.scs.dcisw_writes(), expected);
}

// The core handlers of the system: the fault handlers keep the core where it
// stopped, the others return at once.
struct HandlerCase {
    const char* name;
    int exception;
    bool returns;
};

class CoreHandler : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(CoreHandler, ReturnsOrStopsTheProgram)
{
    const HandlerCase& k = GetParam();
    sim::Board board{sim::BoardConfig{true, true}};
    volatile unsigned loops = 0;
    board.start([&loops] {
        for (;;) {
            loops = loops + 1;
            __NOP();
        }
    });
    board.run_for(sim::kMs);
    board.nvic.set_pending(k.exception);
    board.run_for(20 * sim::kMs);

    EXPECT_EQ(board.nvic.taken(k.exception), 1u);
    if (k.returns) {
        EXPECT_TRUE(board.cpu.thread_mode());
        const unsigned before = loops;
        board.run_for(sim::kMs);
        EXPECT_GT(loops, before) << "the main loop did not go on";
    } else {
        EXPECT_EQ(board.cpu.active_exception(), k.exception) << "the fault handler returned";
    }
}

INSTANTIATE_TEST_SUITE_P(Exceptions, CoreHandler,
                         ::testing::Values(HandlerCase{"NMI", 2, true}, HandlerCase{"HardFault", 3, false},
                                           HandlerCase{"MemManage", 4, false}, HandlerCase{"BusFault", 5, false},
                                           HandlerCase{"UsageFault", 6, false}, HandlerCase{"SVCall", 11, true},
                                           HandlerCase{"DebugMonitor", 12, true}, HandlerCase{"PendSV", 14, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
