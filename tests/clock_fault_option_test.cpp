// counter-sim's options for a crystal that starts late and a PLL1 that never
// locks: what they set, and what they refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"
#include "program_run.h"
#include "scratch_dir.h"

namespace {

TEST(ClockFaultOption, SetsTheCrystalsStartAndThePllsLock)
{
    const auto r = counter::parse_options({"--crystal-start", "0.5", "--pll-no-lock"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->crystal_start, 0.5);
    EXPECT_TRUE(r.options->pll_no_lock);
    EXPECT_FALSE(r.options->no_crystal);

    // The limits themselves are accepted; a PLL that cannot lock on a
    // crystal that is not there is what --no-crystal gives anyway.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--crystal-start", "0"}, {"--crystal-start", "1e5"},
          {"--no-crystal", "--pll-no-lock"}}) {
        const auto ok = counter::parse_options(args);
        EXPECT_TRUE(ok.options) << args[0] << " " << args[1] << ": " << ok.error;
    }
    const auto none = counter::parse_options({});
    ASSERT_TRUE(none.options);
    EXPECT_FALSE(none.options->crystal_start);
    EXPECT_FALSE(none.options->pll_no_lock);
}

TEST(ClockFaultOption, BadValuesAreRefusedWithOptionValueAndLimit)
{
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--crystal-start", "-0.1"}, "--crystal-start: -0.1 s is below the limit of 0 s (power-up)"},
        {{"--crystal-start", "100001"},
         "--crystal-start: 100001 s is above the limit of 100000 s (the simulation's horizon)"},
        {{"--crystal-start", "soon"}, "--crystal-start: 'soon' is not a number of seconds"},
        {{"--crystal-start", "nan"}, "--crystal-start: 'nan' is not a number of seconds"},
        {{"--crystal-start"}, "--crystal-start needs a number of seconds"},
        {{"--crystal-start", "1", "--crystal-start", "2"}, "--crystal-start is given twice"},
        {{"--no-crystal", "--crystal-start", "1"},
         "--crystal-start and --no-crystal contradict each other: a crystal that is not there never starts"},
    };
    for (const auto& c : cases) {
        const auto r = counter::parse_options(c.args);
        EXPECT_FALSE(r.options) << c.args[0];
        EXPECT_EQ(r.error, c.error);
    }
    // The program itself: one line on stderr, status 2, as for every option.
    const program_run::Outcome o = program_run::run(std::string(COUNTER_SIM_PATH) + " --crystal-start -1",
                                                    scratch::path("crystal_start_stderr"));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "counter-sim: --crystal-start: -1 s is below the limit of 0 s (power-up)\n");
    EXPECT_TRUE(o.out.empty());
}

}  // namespace
