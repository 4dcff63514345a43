// counter-sim's --noise and --seed: presets, coefficient lists, what is
// refused and why, and runs that the seed makes the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "noise_presets.h"
#include "options.h"
#include "program_run.h"

namespace {

// Coefficients may come in any order, and those not named stay zero. Exact comparison works
// because the text and the literal denote the same double.
TEST(NoiseOption, PresetsAndListsGiveTheirCoefficients)
{
    const auto list = counter::parse_options({"--noise", "h2=1e-25,h0=1e-22,h-2=3e-30", "--seed", "42"});
    ASSERT_TRUE(list.options) << list.error;
    EXPECT_EQ(list.options->noise.h2, 1e-25);
    EXPECT_EQ(list.options->noise.h1, 0.0);
    EXPECT_EQ(list.options->noise.h0, 1e-22);
    EXPECT_EQ(list.options->noise.hm1, 0.0);
    EXPECT_EQ(list.options->noise.hm2, 3e-30);
    EXPECT_EQ(list.options->seed, 42u);
    // Walks the preset table itself, so a newly added preset is checked too: its name must parse
    // and bring in its own h0.
    for (const auto& preset : sim::noise_presets()) {
        const auto r = counter::parse_options({"--noise", preset.name});
        ASSERT_TRUE(r.options) << preset.name << ": " << r.error;
        EXPECT_TRUE(r.options->noise.any()) << preset.name;
        EXPECT_EQ(r.options->noise.h0, preset.h.h0) << preset.name;
    }
    const auto plain = counter::parse_options({});
    ASSERT_TRUE(plain.options);
    EXPECT_FALSE(plain.options->noise.any());
    // The seed is optional, so one that was not given stays distinct from a given seed of 0, which
    // is a valid value.
    EXPECT_FALSE(plain.options->seed);
}

// Compares whole messages, so each case pins both the check that fires and its wording. The
// trailing comma yields an empty last item, reported as ''. The seed 18446744073709551616 is 2 to
// the 64th, one more than 64 bits can hold.
TEST(NoiseOption, BadValuesAreRefusedWithTheReason)
{
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--noise", "quartz"},
         "--noise: 'quartz' is neither a preset (ocxo, rubidium, tcxo, gpsdo, none) nor a list such as "
         "h2=1e-25,h0=1e-22"},
        {{"--noise", "h3=1e-25"}, "--noise: 'h3=1e-25' is not h2, h1, h0, h-1 or h-2 = a coefficient"},
        {{"--noise", "h2=1e-25,"}, "--noise: '' is not h2, h1, h0, h-1 or h-2 = a coefficient"},
        {{"--noise", "h0=1e-22,h0=2e-22"}, "--noise: h0 is given twice"},
        {{"--noise", "h-1=x"}, "--noise: h-1: 'x' is not a number"},
        {{"--noise", "h-1=nan"}, "--noise: h-1: 'nan' is not a number"},
        {{"--noise", "h0=-1e-22"}, "--noise: h0: '-1e-22' is outside 0 to 1e-12"},
        {{"--noise", "h-2=1e-11"}, "--noise: h-2: '1e-11' is outside 0 to 1e-12"},
        {{"--noise"}, "--noise needs a preset or a list such as h2=1e-25,h0=1e-22"},
        {{"--seed", "-3"}, "--seed: '-3' is not a whole number from 0 to 18446744073709551615"},
        {{"--seed", "1e3"}, "--seed: '1e3' is not a whole number from 0 to 18446744073709551615"},
        {{"--seed", "18446744073709551616"},
         "--seed: '18446744073709551616' is not a whole number from 0 to 18446744073709551615"},
        {{"--seed"}, "--seed needs a whole number"},
    };
    for (const auto& c : cases) {
        const auto r = counter::parse_options(c.args);
        EXPECT_FALSE(r.options) << c.args[0];
        EXPECT_EQ(r.error, c.error);
    }
    // The program itself: one line on stderr, status 2, as for every option.
    const std::string err_file = testing::TempDir() + "noise_option_bad_" + std::to_string(getpid());
    const program_run::Outcome o = program_run::run(std::string(COUNTER_SIM_PATH) + " --noise h0=1", err_file);
    // The file can go at once, since the outcome already carries the text from stderr.
    std::remove(err_file.c_str());
    EXPECT_EQ(o.status, 2);
    // The program puts its name in front of the parser's message and ends the line.
    EXPECT_EQ(o.err, "counter-sim: --noise: h0: '1' is outside 0 to 1e-12\n");
    EXPECT_TRUE(o.out.empty());
    // The upper bounds themselves are accepted: the largest 64-bit seed, a coefficient of exactly
    // 1e-12, and an explicit 0.
    const auto largest = counter::parse_options({"--seed", "18446744073709551615", "--noise", "h2=1e-12,h1=0"});
    ASSERT_TRUE(largest.options) << largest.error;
    EXPECT_EQ(*largest.options->seed, UINT64_MAX);
}

}  // namespace

namespace {

// Runs the program for 2.5 simulated seconds with its serial output on stdout and returns that
// text. A failed run is reported with EXPECT because the ASSERT macros cannot be used in a
// function that returns a value.
std::string serial_of(const std::string& args)
{
    const std::string err_file = testing::TempDir() + "noise_option_stderr_" + std::to_string(getpid());
    const program_run::Outcome o =
        program_run::run(std::string(COUNTER_SIM_PATH) + " --fast --seconds 2.5 --serial - " + args, err_file);
    std::remove(err_file.c_str());
    EXPECT_EQ(o.status, 0) << args << ": " << o.err;
    return o.out;
}

// Compares complete serial outputs as text. At 9876543.21 Hz a deviation of 7e-9 is about 70 mHz,
// far above the 1 mHz resolution, so two different noise sequences cannot plausibly print alike.
TEST(NoiseOption, ASeedGivesTheSameRunAndAnotherSeedAnother)
{
    // White FM of 7e-9 at 1 s moves the results by tens of the last printed
    // digit (1 mHz); away from a simple ratio to the timer clock, every
    // window shows it.
    const std::string noisy = "--freq 9876543.21 --noise h0=1e-16";
    const std::string first = serial_of(noisy + " --seed 5");
    // Two result lines must be there first; otherwise two empty outputs would pass as equal.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2) << first;
    EXPECT_EQ(serial_of(noisy + " --seed 5"), first);
    EXPECT_NE(serial_of(noisy + " --seed 6"), first);
    const std::string ideal = serial_of("--freq 9876543.21");
    // Shows that the noise reaches the printed results at all, without which equal runs would
    // prove nothing about the seed.
    EXPECT_NE(ideal, first);
    // A seed alone changes nothing: with noise none, the output matches the run that has neither
    // option.
    EXPECT_EQ(serial_of("--freq 9876543.21 --seed 5 --noise none"), ideal);
}

}  // namespace
