// The flashable image and the host build see the same disturbed input: the
// edges lost and added are the board's, not the back-end's.
#include <string>

#include "image_run.h"

namespace {

using image_test::counter_sim;

TEST(ImageInputFaults, TheImageSeesTheSameLostAndSpuriousEdgesAsTheHostBuild)
{
    IMAGE_OR_SKIP(image);
    const std::string options =
        " --fast --seconds 2.3 --miss-edges 0.2 --extra-edges 5000 --vcd-signals PE5 --vcd-window 2.2:2.2002 --vcd ";
    const std::string host_vcd = image_test::scratch("host.vcd"), image_vcd = image_test::scratch("image.vcd");
    const image_test::Outcome host = counter_sim(options + host_vcd, "host");
    const image_test::Outcome emulated = counter_sim("--image " + image + options + image_vcd, "image");
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emulated.status, 0) << emulated.err;
    const std::string trace = image_test::read_file(host_vcd);
    // 200 us of a 10 MHz input, a fifth of its edges lost: about 1600 rises.
    EXPECT_GT(trace.size(), 10000u);
    EXPECT_EQ(image_test::read_file(image_vcd), trace);
}

}  // namespace
