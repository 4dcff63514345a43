// The main loop's restart against a strobe before each of its instructions,
// on the test images restart_race*.elf (the measurement module alone). The
// restart resets the status, the counts and the discard flag; a strobe
// between those stores must not leave a window that began during the
// restart to be printed as a result, as a short window would be. With a
// result waiting when the timeout comes, the main loop takes it unprinted
// and clears the discard flag, so a strobe early in the restart ends a
// window as a result: only the order of the restart's stores keeps the
// short window after it from being printed.
#include <ostream>
#include <string>
#include <vector>

#include "cortex_m7.h"
#include "image_code.h"
#include "image_run.h"

namespace {

using image_test::function;
using image_test::instructions;

struct Outcome {
    bool hit = false;  // the strobe came inside the restart, before `at`
    uint32_t results = 0, reports = 0;
};

// From reset to the image's end, with a strobe before the instruction at
// `at` the first time the restart under test reaches it, and one at each
// strobe point after it. Each strobe brings 10 events and 240 ticks.
Outcome run_with_strobe_before(const emu::ElfImage& elf, uint32_t at)
{
    sim::Board board(sim::BoardConfig{true, true});
    emu::CortexM7 core(board, elf);
    const uint32_t restart = function(elf, "restart_follows").start;
    const uint32_t strobe_point = function(elf, "strobe_point").start;
    uint32_t latched = 0;
    const auto strobe = [&] {
        latched += 1;
        board.tim15.inject_capture(2, static_cast<uint16_t>(10 * latched));
        board.tim16.inject_capture(1, static_cast<uint16_t>(240 * latched));
    };
    Outcome o;
    bool in_restart = false, after_restart = false;
    core.block_hook = [&](uint32_t address) {
        if (address == strobe_point) {
            after_restart = true;
            strobe();
        }
    };
    core.enable_debugging();
    core.set_breakpoints({restart});
    const auto read = [&](const char* name) { return image_test::ram_word(core, elf, name); };
    for (int i = 0; i < 200 && core.run_until(board.now() + 10 * sim::kUs); ++i) {
        if (core.debug_stop().kind == emu::CortexM7::DebugStop::Kind::breakpoint) {
            core.clear_debug_stop();
            if (!in_restart) {
                in_restart = true;
                core.set_breakpoints({at});
            } else {
                core.set_breakpoints({});
                if (!after_restart) {
                    o.hit = true;
                    strobe();  // taken before the instruction at `at`
                }
            }
        }
        if (read("race_done") == 1) {
            break;
        }
    }
    image_test::expect_no_fault(core);
    EXPECT_EQ(read("race_done"), 1u) << "the image did not finish";
    o.results = read("race_results");
    o.reports = read("race_reports");
    return o;
}

struct RaceCase {
    const char* name;
    const char* image;
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class RestartRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RestartRace, AStrobeBeforeAnyInstructionOfTheRestartGetsNoWindowPrinted)
{
    TEST_IMAGE_OR_SKIP(path, GetParam().image);
    const emu::ElfImage elf = emu::ElfImage::load(path);
    int swept = 0;
    for (uint32_t at : instructions(elf, function(elf, "_Z10F2_messungh"))) {
        const Outcome o = run_with_strobe_before(elf, at);
        if (!o.hit) {
            continue;  // not on the restart's path
        }
        ++swept;
        EXPECT_EQ(o.reports, 1u) << std::hex << "strobe before 0x" << at;
        EXPECT_EQ(o.results, 0u) << std::hex << "strobe before 0x" << at << ": a window from the restart was printed";
    }
    EXPECT_GT(swept, 15) << "the restart's instructions were not reached";
}

INSTANTIATE_TEST_SUITE_P(TestImage, RestartRace,
                         ::testing::Values(RaceCase{"StatusFree", "restart_race.elf"},
                                           RaceCase{"ResultWaiting", "restart_race_waiting.elf"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
