// The image on the emulated core, run by the same session as counter-sim in
// two slicings of virtual time: the controller's slices follow the wall
// clock, and where they end must not change the run.
#include <algorithm>
#include <cstdio>
#include <string>

#include "../session_run.h"
#include "image_run.h"

namespace {

std::string evaluations_and_serial(const counter::Session& s)
{
    std::string out;
    for (const counter::Evaluation& e : s.evaluations()) {
        char line[96];
        std::snprintf(line, sizeof line, "%llu %a %u\n", static_cast<unsigned long long>(e.at), e.result, e.samples);
        out += line;
    }
    return out + s.serial_bytes();
}

TEST(Image, ARunIsTheSameHoweverItsTimeIsSliced)
{
    IMAGE_OR_SKIP(image);
    counter::Options o = session_run::fast(12345678.9, 3.3);
    o.image = image;
    const std::string coarse = evaluations_and_serial(*session_run::run(o, 100 * sim::kMs));
    const std::string fine = evaluations_and_serial(*session_run::run(o, 700 * sim::kUs + 3));  // ends everywhere
    EXPECT_GE(std::count(coarse.begin(), coarse.end(), '\n'), 5);  // windows and serial lines
    EXPECT_EQ(coarse, fine);
}

}  // namespace
