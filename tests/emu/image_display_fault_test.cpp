// The flashable image with a display that hangs or is missing, with and
// without the crystal: the serial port never waits for the display, and it
// sends what the host build sends.
#include <sstream>
#include <vector>

#include "../serial_on_time.h"
#include "image_run.h"

namespace {

using serial_on_time::DisplayFault;

std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Image, TheSerialPortNeverWaitsForTheDisplay)
{
    IMAGE_OR_SKIP(image);
    const DisplayFault cases[] = {
        {"display stuck busy", false, true, false},
        {"display stuck busy, no crystal", false, true, true},
        {"no display", true, false, false},
        {"no display, no crystal", true, false, true},
    };
    for (const DisplayFault& c : cases) {
        counter::Options o = serial_on_time::options(c);
        o.image = image;
        const auto s = session_run::run(o);
        serial_on_time::expect_serial_on_time(*s, c, o, "image");

        // The host build, as counter-sim runs it: the same lines, the
        // results alike to the fallback's precision.
        char args[160];
        std::snprintf(args, sizeof args, "--fast --seconds %g --freq %g --gap %g:%g --serial -%s%s%s",
                      serial_on_time::kSeconds, serial_on_time::kFreq, serial_on_time::kGapFrom,
                      serial_on_time::kGapTo, c.no_display ? " --no-display" : "",
                      c.stuck_busy ? " --display-stuck-busy" : "", c.no_crystal ? " --no-crystal" : "");
        const image_test::Outcome host = image_test::counter_sim(args, "host");
        ASSERT_EQ(host.status, 0) << c.name << ": " << host.err;
        const std::vector<std::string> a = lines_of(host.out);
        std::vector<std::string> b;
        for (const counter::SerialLine& l : s->serial_lines()) {
            b.push_back(l.text + "\r");
        }
        ASSERT_EQ(a.size(), b.size()) << c.name << ":\n" << host.out;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!session_run::is_result({0, b[i].substr(0, b[i].size() - 1)})) {
                EXPECT_EQ(a[i], b[i]) << c.name;
                continue;
            }
            const double x = std::strtod(a[i].c_str(), nullptr), y = std::strtod(b[i].c_str(), nullptr);
            EXPECT_NEAR(y / x - 1.0, 0.0, serial_on_time::kFallbackTolerance) << c.name << ": " << a[i] << b[i];
        }
    }
}

}  // namespace
