// The flashable image on a board whose crystal starts late or whose PLL1
// never locks: "Quarz fehlt" and results against the internal oscillator, as
// the host build gives them.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "image_run.h"

namespace {

using image_test::counter_sim;

// Half a tick of the 32 MHz fallback timer clock over the one-second window,
// relative.
constexpr double kFallbackTolerance = 0.5 / 32e6;

std::vector<std::string> lines_of(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, line.find('\r')));
    }
    return lines;
}

TEST(Image, AClockFallbackIsReportedAndMeasuredAsOnTheHostBuild)
{
    IMAGE_OR_SKIP(image);
    const struct {
        const char* name;
        const char* options;
        double freq;
        bool falls_back;
    } cases[] = {
        {"crystal within the time-out", "--crystal-start 0.05", 10e6, false},
        {"crystal after the time-out", "--crystal-start 0.15", 10e6, true},
        {"crystal half a second late", "--crystal-start 0.5", 12345678.9, true},
        {"PLL never locks", "--pll-no-lock", 10e6, true},
    };
    for (const auto& c : cases) {
        char freq[32];
        std::snprintf(freq, sizeof freq, "%.10g", c.freq);
        const std::string log = image_test::scratch("display");
        const std::string args = std::string(" --fast --seconds 4.6 --hsi-ppm 3000 --serial - --freq ") + freq +
                                 " " + c.options;
        const image_test::Outcome host = counter_sim(args, "host");
        const image_test::Outcome emulated = counter_sim("--image " + image + args + " --display-log " + log, "image");
        ASSERT_EQ(host.status, 0) << c.name << ": " << host.err;
        ASSERT_EQ(emulated.status, 0) << c.name << ": " << emulated.err;

        const std::vector<std::string> a = lines_of(host.out), b = lines_of(emulated.out);
        // At the fallback's 32 MHz timer clock the strobe's latch may fall
        // within a tick of an input edge, and the guard refuse that window;
        // the back-ends' strobes come at slightly different times, so one
        // may refuse a window that the other prints. The marker and every
        // value must agree all the same.
        ASSERT_GE(a.size(), 4u) << c.name << ":\n" << host.out;
        ASSERT_GE(b.size(), 4u) << c.name << ":\n" << emulated.out;
        if (!c.falls_back) {
            EXPECT_EQ(a.size(), b.size()) << c.name << ":\n" << host.out << "---\n" << emulated.out;
        }
        EXPECT_EQ(b.front() == "Quarz fehlt", c.falls_back) << c.name << ": " << b.front();
        char exact[32];
        std::snprintf(exact, sizeof exact, "%16.10E", c.freq);
        const double expected = c.freq / (1.0 + 3000e-6);
        EXPECT_EQ(a.front(), b.front()) << c.name;
        for (std::size_t i = c.falls_back ? 1 : 0; i < std::min(a.size(), b.size()); ++i) {
            if (!c.falls_back) {
                EXPECT_EQ(b[i], exact) << c.name;
                EXPECT_EQ(a[i], exact) << c.name;
                continue;
            }
            const double x = std::strtod(a[i].c_str(), nullptr), y = std::strtod(b[i].c_str(), nullptr);
            EXPECT_NEAR(y / expected - 1.0, 0.0, kFallbackTolerance) << c.name << ": " << b[i];
            EXPECT_NEAR(y / x - 1.0, 0.0, kFallbackTolerance) << c.name << ": " << a[i] << " and " << b[i];
        }
        // The display's last state, T|line 1|line 2|: the heading says it too.
        const std::vector<std::string> shown = lines_of(image_test::read_file(log));
        ASSERT_FALSE(shown.empty()) << c.name;
        const std::string& last = shown.back();
        const std::size_t bar = last.find('|');
        EXPECT_EQ(last.substr(bar + 1, 16), c.falls_back ? "Hz, Quarz fehlt " : " Frequenz in Hz ") << c.name;
    }
}

}  // namespace
