// --step, --miss-edges, --extra-edges and --drift against what the input
// model represents: a value at a limit is taken, one just beyond it is
// refused with the option, the value and the limit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "options.h"

namespace {

// Splits at white space only, with no quoting, so a case cannot hold an argument that contains a
// space. An empty line gives an empty vector, and no program name is put in front.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// One command line and the whole message it must give, not a fragment: rewording a message in the
// parser means changing it here too.
struct OptionCase {
    const char* args;
    const char* error;  // "" where the options are taken
};

// Accepted numbers come back in the messages as parsed, not as typed: 1.3e8 is reported as
// 130000000 and 9.9999999999999e-6 as 9.9999999999999e-06. Text that is no number is quoted
// unchanged.
TEST(DisturbanceOptions, LimitsAreTakenAndJustBeyondThemRefused)
{
    // The values just beyond a limit are the next double above it: near 1e6 doubles lie about
    // 1.2e-10 apart, so 1000000.0000000001 is still distinct, while one more zero would read as
    // the limit itself and be taken. The drift times follow from (start - 1e-5) / rate: 1000 Hz at
    // -100 Hz/s lasts 9.9999999 s. A step restarts the count from its own frequency: 2000 Hz at 5
    // s lasts until 24.9999999 s, whereas 3000 Hz at 5 s has fallen to 1500 Hz by 20 s, is set to
    // 1500 Hz there and still has 500 Hz at 30 s.
    const OptionCase cases[] = {
        {"--miss-edges 0.999999", ""},
        {"--miss-edges 1", "--miss-edges: 1 is not a probability above 0 and below 1"},
        {"--miss-edges 0", "--miss-edges: 0 is not a probability above 0 and below 1"},
        {"--miss-edges half", "--miss-edges: 'half' is not a probability"},
        {"--extra-edges 1e6", ""},
        {"--extra-edges 1000000.0000000001", "--extra-edges: 1000000.0000000001 edges/s is above the limit of 1000000 edges/s"},
        {"--extra-edges 0", "--extra-edges must be above 0 edges/s, not 0"},
        {"--miss-edges 0.1 --freq 120e6", ""},
        {"--miss-edges 0.1 --freq 120000000.00000001",
         "--miss-edges: the input reaches 120000000.00000001 Hz, above the counting limit of 120000000 Hz where the "
         "timer sees its alias, not its edges"},
        {"--extra-edges 5 --step 3:1.3e8",
         "--extra-edges: the input reaches 130000000 Hz, above the counting limit of 120000000 Hz where the timer "
         "sees its alias, not its edges"},
        {"--step 1e5:1e9 --step 2:1e-5", ""},
        {"--step 100000.00000000001:5", "--step 100000.00000000001:5: 100000.00000000001 s is above the limit of 100000 s (the simulation's horizon)"},
        {"--step 2:1000000000.0000001", "--step 2:1000000000.0000001: 1000000000.0000001 Hz is outside --freq's range, 1e-05 to 1000000000 Hz"},
        {"--step 2:9.9999999999999e-6", "--step 2:9.9999999999999e-06: 9.9999999999999e-06 Hz is outside --freq's range, 1e-05 to 1000000000 Hz"},
        {"--step 0:5", "--step 0:5: the time must be above 0 s (--freq is the frequency at 0)"},
        {"--step 3:5 --step 2:6 --step 3:7", "--step: two steps at 3 s"},
        {"--step 3", "--step: '3' is not T:HZ"},
        // The drift: 10 % of --freq per second, and the frequency clear of
        // 1e-5 Hz (and below 1 GHz) to the end of the run.
        {"--drift 1e6 --seconds 10", ""},
        {"--drift 1000000.0000000001 --seconds 10",
         "--drift: 1000000.0000000001 Hz/s is above the limit of 1000000 Hz/s (10 % of --freq per second)"},
        {"--freq 1000 --drift -100 --seconds 9.9999999", ""},
        {"--freq 1000 --drift -100 --seconds 10.000001",
         "--drift: -100 Hz/s takes the input from 1000 Hz to the limit of 1e-05 Hz at 9.9999999 s, before the run "
         "ends at 10.000001 s"},
        {"--freq 1000 --drift -100", "--drift: -100 Hz/s takes the input from 1000 Hz to the limit of 1e-05 Hz at "
                                     "9.9999999 s, before the run ends at 100000 s"},
        {"--freq 1000 --drift -100 --seconds 30 --step 5:2000",
         "--drift: -100 Hz/s takes the input from 2000 Hz (--step at 5 s) to the limit of 1e-05 Hz at 24.9999999 s, "
         "before the run ends at 30 s"},
        {"--freq 1000 --drift -100 --seconds 30 --step 5:3000 --step 20:1500", ""},
        {"--freq 1e9 --drift 10 --seconds 1", "--drift: 10 Hz/s takes the input from 1000000000 Hz to the limit of "
                                              "1000000000 Hz at 0 s, before the run ends at 1 s"},
    };
    for (const OptionCase& c : cases) {
        const counter::ParseResult r = counter::parse_options(words(c.args));
        EXPECT_EQ(r.error, c.error) << c.args;
        // Options must be present exactly when there is no message, which rules out a silent
        // refusal as well as an error that still hands on options.
        EXPECT_EQ(r.options.has_value(), std::string(c.error).empty()) << c.args;
    }
}

// Steps are taken in any order and handed on sorted; --step repeats, the
// others do not.
TEST(DisturbanceOptions, StepsAreSortedAndTheOthersGivenOnce)
{
    // The later step comes first on the line, so keeping the order given would fail the comparison
    // below.
    const counter::ParseResult r =
        counter::parse_options(words("--step 4:3e6 --step 1.5:2e6 --miss-edges 0.25 --extra-edges 7"));
    // Must stop the test here: the lines below dereference the optional.
    ASSERT_TRUE(r.options) << r.error;
    const std::vector<std::pair<double, double>> sorted = {{1.5, 2e6}, {4.0, 3e6}};
    EXPECT_EQ(r.options->steps, sorted);
    // 0.25 and 7 are exact in binary, so plain equality holds without a tolerance.
    EXPECT_EQ(r.options->miss_edges, 0.25);
    EXPECT_EQ(r.options->extra_edges, 7.0);
    // Both values are valid alone, so only the repetition can cause the refusal; neither the first
    // nor the last one wins.
    EXPECT_EQ(counter::parse_options(words("--miss-edges 0.1 --miss-edges 0.2")).error, "--miss-edges is given twice");
    EXPECT_EQ(counter::parse_options(words("--extra-edges 1 --extra-edges 2")).error, "--extra-edges is given twice");
}

}  // namespace
