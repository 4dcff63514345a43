// The flashable image when its input stops for a while: the window that
// holds the gap is evaluated but not printed, as on the host build, and the
// serial port shows the same bytes on both.
#include <sstream>
#include <string>

#include "image_run.h"

namespace {

using image_test::counter_sim;

struct GapCase {
    const char* name;
    const char* options;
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
    EXPECT_EQ(emulated.out, host.out);
    std::istringstream out(emulated.out);
    int lines = 0;
    for (std::string line; std::getline(out, line); ++lines) {
        EXPECT_EQ(line, "1.0000000000E+07\r");
    }
    EXPECT_GE(lines, 3);
    // The image evaluated the window and counted it as no result.
    EXPECT_NE(image_test::read_file(results).find(" no-result"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageGaps,
    ::testing::Values(GapCase{"FourPeriodsMidWindow", "--seconds 5.5 --gap 3.6:3.6000004"},
                      GapCase{"FreeStrobes300ms", "--seconds 5.5 --strobe free --gap 3.3:3.6"},
                      GapCase{"SpannedByOneSample", "--seconds 10.5 --gap 2.5:8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
