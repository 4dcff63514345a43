// counter-sim's options for the crystal: what they set, and what they refuse.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "noise_presets.h"
#include "options.h"
#include "program_run.h"

namespace {

// Feeds argument lists straight to counter::parse_options and checks that the result holds either
// the options or an error text. Accepted values are read back from the reference member, refused
// ones are compared with the exact message. One bad value also goes through the built program, to
// show how the parser's error reaches the user.
TEST(ReferenceOption, SetsTheCrystalsOffsetAgeingAndNoise)
{
    // Negative values stand as separate arguments, so the parser must take -2.5 as a value, not as
    // another option; the key h-1 lands in hm1.
    const auto r = counter::parse_options({"--ref-ppm", "-2.5", "--ref-ageing", "0.01", "--ref-noise", "h0=1e-22,h-1=2e-24"});
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->reference.ppm, -2.5);
    EXPECT_EQ(r.options->reference.ageing_ppm_per_day, 0.01);
    EXPECT_EQ(r.options->reference.noise.h0, 1e-22);
    EXPECT_EQ(r.options->reference.noise.hm1, 2e-24);
    EXPECT_FALSE(r.options->noise.any());  // the input's noise is another option

    const auto preset = counter::parse_options({"--ref-noise", "ocxo", "--ref-ppm", "1000", "--ref-ageing", "-10"});
    ASSERT_TRUE(preset.options) << preset.error;
    // Compared with the preset table itself, so a changed preset needs no change here.
    EXPECT_EQ(preset.options->reference.noise.hm1, sim::find_noise_preset("ocxo")->h.hm1);
    EXPECT_EQ(preset.options->reference.ppm, 1000.0);  // the limits themselves are accepted

    const auto none = counter::parse_options({});
    ASSERT_TRUE(none.options);
    EXPECT_FALSE(none.options->reference.any());  // an exact crystal unless asked
}

TEST(ReferenceOption, BadValuesAreRefusedWithOptionValueAndLimit)
{
    // Three kinds of refusal: beyond the limit, unreadable, and missing. The message quotes the
    // value as typed, -2e3 and not -2000, and inf counts as unreadable, not as beyond the limit.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--ref-ppm", "1000.5"}, "--ref-ppm: 1000.5 is beyond the +-1000 ppm a 10 MHz crystal can be off"},
        {{"--ref-ppm", "-2e3"}, "--ref-ppm: -2e3 is beyond the +-1000 ppm a 10 MHz crystal can be off"},
        {{"--ref-ppm", "fast"}, "--ref-ppm: 'fast' is not an offset in parts per million"},
        {{"--ref-ppm", "inf"}, "--ref-ppm: 'inf' is not an offset in parts per million"},
        {{"--ref-ppm"}, "--ref-ppm needs an offset in parts per million"},
        {{"--ref-ageing", "11"}, "--ref-ageing: 11 is beyond the +-10 ppm per day a 10 MHz crystal can be off"},
        {{"--ref-ageing", "1/day"}, "--ref-ageing: '1/day' is not an ageing in ppm per day"},
        {{"--ref-noise", "h0=1e-11"}, "--ref-noise: h0: '1e-11' is outside 0 to 1e-12"},
        {{"--ref-noise", "crystal"},
         "--ref-noise: 'crystal' is neither a preset (ocxo, rubidium, tcxo, gpsdo, none) nor a list such as "
         "h2=1e-25,h0=1e-22"},
        {{"--ref-noise"}, "--ref-noise needs a preset or a list such as h2=1e-25,h0=1e-22"},
    };
    // Nothing in the loop is an ASSERT, so one wrong message does not hide the rows after it.
    for (const auto& c : cases) {
        const auto r = counter::parse_options(c.args);
        EXPECT_FALSE(r.options) << c.args[0];
        EXPECT_EQ(r.error, c.error);
    }
    // The program itself: one line on stderr, status 2, as for every option.
    const std::string err_file = testing::TempDir() + "reference_option_bad_" + std::to_string(getpid());
    const program_run::Outcome o = program_run::run(std::string(COUNTER_SIM_PATH) + " --ref-ageing -20", err_file);
    // The run has already copied the file into o.err, so it can go before the checks.
    std::remove(err_file.c_str());
    // A program ended by a signal would give -1 here.
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "counter-sim: --ref-ageing: -20 is beyond the +-10 ppm per day a 10 MHz crystal can be off\n");
    EXPECT_TRUE(o.out.empty());
}

}  // namespace
