// The image on the emulated core, run by the same session as counter-sim in
// two slicings of virtual time: the controller's slices follow the wall
// clock, and where they end must not change the run. An early stop (a
// signal to counter-sim) cuts the slice under way.
#include <algorithm>
#include <string>

#include "../session_run.h"
#include "image_run.h"

namespace {

TEST(Image, ARunIsTheSameHoweverItsTimeIsSliced)
{
    IMAGE_OR_SKIP(image);
    counter::Options o = session_run::fast(12345678.9, 3.3);
    o.image = image;
    const std::string coarse = session_run::evaluations_and_serial(*session_run::run(o, 100 * sim::kMs));
    const std::string fine = session_run::evaluations_and_serial(*session_run::run(o, 700 * sim::kUs + 3));  // ends everywhere
    EXPECT_GE(std::count(coarse.begin(), coarse.end(), '\n'), 5);  // windows and serial lines
    EXPECT_EQ(coarse, fine);
}

TEST(Image, AnEarlyStopCutsTheSliceUnderWay)
{
    IMAGE_OR_SKIP(image);
    counter::Options o = session_run::fast(10e6, 3.0);
    o.image = image;
    counter::Session s(o);
    session_run::check_early_stop_cuts_the_slice(s);
}

}  // namespace
