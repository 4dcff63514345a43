// The image and the host build compute the same result bits from the same
// samples. The two back-ends spend different times on the way (the host
// build's simulated core is not the image's instruction count), so their
// strobes are not the same: the image records the samples it takes, and the
// host build's regression is fed exactly those.
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "../firmware_symbols.h"
#include "image_run.h"

namespace {

struct Window {
    std::vector<std::pair<uint32_t, uint32_t>> samples;  // events, ticks
};

std::vector<Window> read_samples(const std::string& text)
{
    std::vector<Window> windows(1);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line == "=") {
            windows.emplace_back();
            continue;
        }
        uint32_t x = 0, y = 0;
        std::istringstream(line) >> x >> y;
        windows.back().samples.push_back({x, y});
    }
    windows.pop_back();  // the samples after the last evaluation
    return windows;
}

std::vector<double> read_results(const std::string& text)
{
    std::vector<double> results;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string at, value;
        fields >> at >> value;
        results.push_back(std::strtod(value.c_str(), nullptr));
    }
    return results;
}

uint64_t bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

struct FrequencyCase {
    const char* name;
    double freq;
    double seconds;  // to the end of the first whole window: strobes wait for an input edge
};

class ImageResults : public testing::TestWithParam<FrequencyCase> {};

TEST_P(ImageResults, SameBitsFromTheSameSamples)
{
    IMAGE_OR_SKIP(image);
    const FrequencyCase c = GetParam();
    const std::string samples = image_test::scratch("samples"), results = image_test::scratch("results");
    char run[64];
    std::snprintf(run, sizeof run, " --fast --seconds %g --freq %.10g", c.seconds, c.freq);
    const image_test::Outcome o = image_test::counter_sim("--image " + image + run +
                                                              " --samples " + samples + " --results " + results,
                                                          "image");
    ASSERT_EQ(o.status, 0) << o.err;
    const std::vector<Window> windows = read_samples(image_test::read_file(samples));
    const std::vector<double> expected = read_results(image_test::read_file(results));
    // The restart's short window, and whole ones.
    ASSERT_GE(windows.size(), 2u);
    ASSERT_EQ(expected.size(), windows.size());

    SystemTimerClock = 240000000;  // as the image's clock set-up leaves it
    F2_ref_offset = REF_OFFSET_HZ;  // the calibration both builds are configured with
    for (std::size_t w = 0; w < windows.size(); ++w) {
        loesche_regression();
        for (const auto& [x, y] : windows[w].samples) {
            addiere_messpunkt(x, y);
        }
        berechne_frequenz();
        if (std::isnan(expected[w])) {
            EXPECT_TRUE(std::isnan(F2_ergebnis)) << "window " << w;
        } else {
            EXPECT_EQ(bits(F2_ergebnis), bits(expected[w]))
                << "window " << w << " of " << windows[w].samples.size() << " samples: host "
                << std::hexfloat << F2_ergebnis << ", image " << expected[w];
        }
    }
    // The whole window holds a second of samples (at most one per microsecond;
    // an input just below 1 MHz puts some strobes, 70 ns after their edge,
    // past the next request, which is then lost: up to a twentieth).
    const double whole = double(windows[1].samples.size());
    EXPECT_GE(whole, std::min(c.freq * 0.99, 940000.0)) << "samples in the whole window";
}

INSTANTIATE_TEST_SUITE_P(Table, ImageResults,
                         testing::Values(FrequencyCase{"OneHertz", 1.0, 3.5}, FrequencyCase{"FiftyHertz", 50.0, 1.2},
                                         FrequencyCase{"Audio", 1234.5678, 1.2},
                                         FrequencyCase{"NearlyOneMegahertz", 999999.9, 1.2},
                                         FrequencyCase{"TwelveMegahertz", 12345678.9, 1.2},
                                         FrequencyCase{"FiftyMegahertz", 50e6, 1.2},
                                         FrequencyCase{"NearTheLimit", 99.99e6, 1.2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
