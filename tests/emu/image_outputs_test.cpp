// The image's own output, the samples its regression takes (up to a million
// a second, written between the flushes), lost to a full disk or a file
// that cannot grow: named with the system's reason and status 4, the other
// files closed complete.
#include "image_run.h"

namespace {

struct Lost {
    const char* name;
    const char* shell;    // before the command
    const char* samples;  // "@": a file of the test's own
    const char* reason;
};

TEST(ImageOutputs, SamplesLostWhileRunningSayWhy)
{
    IMAGE_OR_SKIP(image);
    const Lost cases[] = {
        {"full disk", "", "/dev/full", "No space left on device"},
        {"file size limit", "trap '' XFSZ; ulimit -f 64; ", "@", "File too large"},
    };
    for (const Lost& c : cases) {
        const std::string results = image_test::scratch("results");
        const std::string samples = c.samples[0] == '@' ? image_test::scratch("samples") : c.samples;
        const image_test::Outcome o = program_run::run(
            std::string(c.shell) + COUNTER_SIM_PATH + " --image " + image + " --fast --seconds 1.2 --samples " +
                samples + " --results " + results,
            image_test::scratch("stderr"));
        EXPECT_EQ(o.status, 4) << c.name;
        EXPECT_EQ(o.err, "counter-sim: --samples '" + samples + "': write failed: " + c.reason + "\n") << c.name;
        const std::string lines = image_test::read_file(results);
        EXPECT_TRUE(lines.empty() || lines.back() == '\n') << c.name << ": the results were cut mid-line";
    }
}

}  // namespace
