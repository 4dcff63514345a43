// The flashable image when its input stops for a while: the window that
// holds the gap is evaluated but not printed, as on the host build.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "image_run.h"

namespace {

using image_test::counter_sim;

struct GapCase {
    const char* name;
    const char* options;
    double tolerance;  // Hz: free strobes meet the input at phases that differ between the back-ends
};
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

class ImageGaps : public ::testing::TestWithParam<GapCase> {};

TEST_P(ImageGaps, TheWindowWithTheGapIsNoResultAsOnTheHost)
{
    IMAGE_OR_SKIP(image);
    const GapCase& c = GetParam();
    const std::string results = image_test::scratch("results");
    const image_test::Outcome host = counter_sim(std::string("--fast --serial - ") + c.options, "host");
    const image_test::Outcome emulated = counter_sim(
        "--image " + image + " --fast --serial - --results " + results + " " + c.options, "image");
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emulated.status, 0) << emulated.err;
    if (c.tolerance == 0) {
        EXPECT_EQ(emulated.out, host.out);
    }
    std::istringstream out(emulated.out), host_out(host.out);
    int lines = 0;
    for (std::string line, host_line; std::getline(out, line); ++lines) {
        ASSERT_TRUE(std::getline(host_out, host_line)) << "the host printed fewer results";
        ASSERT_EQ(line.size(), 17u) << line;
        EXPECT_LE(std::fabs(std::strtod(line.c_str(), nullptr) - 1e7), std::max(c.tolerance, 1e-3)) << line;
    }
    EXPECT_GE(lines, 3);
    // The image evaluated the window and counted it as no result.
    EXPECT_NE(image_test::read_file(results).find(" no-result"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageGaps,
    ::testing::Values(GapCase{"FourPeriodsMidWindow", "--seconds 5.5 --gap 3.6:3.6000004", 0},
                      // free strobes at 10 MHz scatter by about 1e-11 where their
                      // phases spread; the emulated core's strobes come on a
                      // fixed grid, locked to the input's phase, and a phase on
                      // an input edge counts it in some samples and not others:
                      // about a count in a thousand over the window (1e-8)
                      GapCase{"FreeStrobes300ms", "--seconds 5.5 --strobe free --gap 3.3:3.6", 0.1},
                      GapCase{"SpannedByOneSample", "--seconds 10.5 --gap 2.5:8", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
