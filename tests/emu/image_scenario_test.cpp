// The flashable image on the emulated core, through counter-sim --image: what
// the user sees must be what the host build shows on the same board.
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "image_run.h"

namespace {

using image_test::counter_sim;

std::vector<std::string> display_texts(const std::string& log)
{
    // T|line 1|line 2| -> line 1|line 2|, times dropped: the two back-ends
    // spend different times on the way.
    std::vector<std::string> texts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        texts.push_back(line.substr(line.find('|') + 1));
    }
    return texts;
}

TEST(Image, PowerUpAt10MHzPrintsAsTheHostBuildDoes)
{
    IMAGE_OR_SKIP(image);
    const std::string host_log = image_test::scratch("host_display"), image_log = image_test::scratch("display");
    const image_test::Outcome host =
        counter_sim("--fast --seconds 2.5 --serial - --display-log " + host_log, "host");
    const image_test::Outcome emulated =
        counter_sim("--image " + image + " --fast --seconds 2.5 --serial - --display-log " + image_log, "image");
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emulated.status, 0) << emulated.err;
    // The first window is dropped; then one line per second.
    EXPECT_EQ(emulated.out, "1.0000000000E+07\r\n1.0000000000E+07\r\n");
    EXPECT_EQ(emulated.out, host.out);
    const std::vector<std::string> texts = display_texts(image_test::read_file(image_log));
    EXPECT_EQ(texts, display_texts(image_test::read_file(host_log)));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), " Frequenz in Hz |1.0000000000E+07|");
}

TEST(Image, WithoutCrystalTheCounterSaysSoAndMeasuresAgainstTheInternalOscillator)
{
    IMAGE_OR_SKIP(image);
    const image_test::Outcome o =
        counter_sim("--image " + image + " --fast --seconds 2.3 --no-crystal --hsi-ppm 3000 --serial -", "image");
    ASSERT_EQ(o.status, 0) << o.err;
    // The internal oscillator, 0.3 % fast, instead of the PLL: timers at
    // 32.096 MHz against the nominal 32 MHz the firmware divides by, so the
    // result reads 0.3 % low; within that, the frequency to half a tick of
    // the timer clock over the window (10 MHz is nearly 5/16 of it: the
    // strobes meet the ticks in a few phases only, so the least-squares gain
    // over a reciprocal count is not there). A wrong reference clock would be
    // off by a factor.
    const double expected = 1e7 / (1.0 + 3000e-6);
    const double tick = 1e7 / 64e6;  // Hz: half a 32 MHz tick in a one-second window
    std::istringstream in(o.out);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "Quarz fehlt\r");  // said once, before any result
    int lines = 0;
    for (; std::getline(in, line); ++lines) {
        ASSERT_EQ(line.size(), 17u) << line;  // 16 characters and the CR
        EXPECT_NEAR(std::strtod(line.c_str(), nullptr), expected, tick) << line;
    }
    EXPECT_GE(lines, 1);
}

TEST(Image, LostSignalIsReportedAfter12sThenTheCounterRestarts)
{
    IMAGE_OR_SKIP(image);
    const std::string vcd = image_test::scratch("serial.vcd");
    const image_test::Outcome o = counter_sim("--image " + image +
                                                  " --fast --seconds 15.3 --gap 0.5:12.5 --serial - --vcd " + vcd +
                                                  " --vcd-signals PB10 --vcd-window 0.5:12.3",
                                              "image");
    ASSERT_EQ(o.status, 0) << o.err;
    // The first window (0.13 s) is dropped and no later one completes: 12 s
    // after that evaluation the loss is reported. The window that
    // spans the gap (12.5 s) is the restart's first and is dropped; the next
    // ones (13.5 s, 14.5 s) are printed.
    EXPECT_EQ(o.out, "kein Signal\r\n1.0000000000E+07\r\n1.0000000000E+07\r\n");
    // The serial line stays idle until then: its first change after the
    // gap's start is the start bit of the report.
    const std::string text = image_test::read_file(vcd);
    double first = -1.0;
    std::istringstream in(text.substr(text.find("$enddefinitions")));
    double at = 0.0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == '#') {
            at = std::stod(line.substr(1)) * 1e-12;
        } else if ((line == "0!" || line == "1!") && at > 0.5) {
            first = at;
            break;
        }
    }
    EXPECT_NEAR(first, 12.13, 0.01);
}

// Counting the idle main loop's repetitions instead of emulating them must
// not change anything the image does: the same instructions, exceptions,
// results and bytes, only sooner.
TEST(Image, CountingIdleLoopsChangesNothing)
{
    IMAGE_OR_SKIP(image);
    struct Run {
        image_test::Outcome outcome;
        std::string results;
    };
    const auto run = [&](const std::string& tag, const std::string& mode) {
        const std::string results = image_test::scratch("results_" + tag);
        Run r{counter_sim("--image " + image + " --fast --seconds 1.2 --serial - --report --results " + results +
                              mode,
                          tag),
              ""};
        r.results = image_test::read_file(results);
        return r;
    };
    const Run counted = run("counted", ""), emulated = run("emulated", " --emulate-idle");
    ASSERT_EQ(counted.outcome.status, 0) << counted.outcome.err;
    ASSERT_EQ(emulated.outcome.status, 0) << emulated.outcome.err;
    const auto line = [](const std::string& report, const std::string& head) {
        const std::size_t at = report.find(head);
        return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
    };
    const std::string heads[] = {"instructions executed", "exceptions taken", "stack high-water mark",
                                 "instructions per entry", "samples"};
    for (const std::string& head : heads) {
        const std::string a = line(counted.outcome.err, head), b = line(emulated.outcome.err, head);
        ASSERT_FALSE(a.empty()) << head << " missing in: " << counted.outcome.err;
        if (head == "instructions executed") {
            // "N (M of them in idle polling loops, counted)": N the same.
            EXPECT_EQ(a.substr(0, a.find('(')), b.substr(0, b.find('(')));
            EXPECT_NE(b.find("(0 of them"), std::string::npos) << "--emulate-idle counted some: " << b;
            EXPECT_EQ(a.find("(0 of them"), std::string::npos) << "nothing was counted: " << a;
        } else {
            EXPECT_EQ(a, b);
        }
    }
    EXPECT_FALSE(counted.results.empty());
    EXPECT_EQ(counted.results, emulated.results);
    EXPECT_EQ(counted.outcome.out, emulated.outcome.out);
}

struct FaultCase {
    const char* name;
    const char* options;
    // Relative difference allowed between the two back-ends' results. With
    // the crystal, both take the same samples and print the same bytes.
    // Without it the timers run at 32 MHz, a tick of which is 3/10 of a
    // period of the 10 MHz input: the samples fall on a few phases only,
    // and the instant each back-end takes them (its handlers' times differ)
    // moves a result by up to half a tick over the window, 1.6e-8.
    double tolerance;
};

// The same board faults on both back-ends: the same lines, in the same
// order, the results equal or within the stated tolerance.
TEST(Image, BoardFaultsGiveTheSameSerialBytesAsTheHostBuild)
{
    IMAGE_OR_SKIP(image);
    const FaultCase cases[] = {
        {"display stuck busy", "--display-stuck-busy", 0.0},
        {"no display", "--no-display", 0.0},
        {"receive flood", "--rx-flood 11520", 0.0},
        {"no crystal", "--no-crystal", 1.6e-8},
        {"no crystal, no display", "--no-crystal --no-display", 1.6e-8},
        // The first busy wait that runs out makes the display count as
        // absent: the results go out as without a display.
        {"no crystal, display stuck busy", "--no-crystal --display-stuck-busy", 1.6e-8},
    };
    for (const FaultCase& c : cases) {
        const std::string args = std::string(" --fast --seconds 4.5 --serial - ") + c.options;
        const image_test::Outcome host = counter_sim(args, "host");
        const image_test::Outcome emulated = counter_sim("--image " + image + args, "image");
        ASSERT_EQ(host.status, 0) << c.name << ": " << host.err;
        ASSERT_EQ(emulated.status, 0) << c.name << ": " << emulated.err;
        if (c.tolerance == 0.0) {
            EXPECT_EQ(emulated.out, host.out) << c.name;
            continue;
        }
        std::istringstream a(host.out), b(emulated.out);
        std::string la, lb;
        int results = 0;
        while (std::getline(a, la)) {
            ASSERT_TRUE(std::getline(b, lb)) << c.name << ": the image sent fewer lines";
            if (la.empty() || !std::isdigit(static_cast<unsigned char>(la[0]))) {
                EXPECT_EQ(la, lb) << c.name;  // a text line ("Quarz fehlt") is the same text
                continue;
            }
            ++results;
            ASSERT_EQ(la.size(), lb.size()) << c.name << ": '" << la << "' and '" << lb << "'";
            const double x = std::strtod(la.c_str(), nullptr), y = std::strtod(lb.c_str(), nullptr);
            EXPECT_NEAR(y / x - 1.0, 0.0, c.tolerance) << c.name << ": '" << la << "' and '" << lb << "'";
        }
        EXPECT_FALSE(std::getline(b, lb)) << c.name << ": the image sent more lines";
        EXPECT_EQ(results, 4) << c.name;
    }
}

// Over 30 s, without the crystal and with the display stuck: every window's
// result, right, on both back-ends.
TEST(Image, WithoutCrystalAndWithTheDisplayStuckBothPrintEveryWindowRight)
{
    IMAGE_OR_SKIP(image);
    const double expected = 10e6 / 1.002;  // the internal oscillator's default error, +0.2 %
    for (const char* backend : {"host", "image"}) {
        const std::string args = std::string(backend) == "image" ? "--image " + image + " " : std::string();
        const image_test::Outcome o =
            counter_sim(args + "--fast --seconds 30 --serial - --no-crystal --display-stuck-busy", backend);
        ASSERT_EQ(o.status, 0) << backend << ": " << o.err;
        std::istringstream lines(o.out);
        std::string line;
        int values = 0, reports = 0;
        ASSERT_TRUE(std::getline(lines, line)) << backend;
        EXPECT_EQ(line, "Quarz fehlt\r") << backend;
        while (std::getline(lines, line)) {
            if (line == "kein Signal\r") {
                ++reports;
                continue;
            }
            ++values;
            const double v = std::strtod(line.c_str(), nullptr);
            // Within half a 32 MHz tick over the window, as the comparison above allows.
            EXPECT_NEAR(v / expected - 1.0, 0.0, 1.6e-8) << backend << ": '" << line << "'";
        }
        EXPECT_EQ(reports, 0) << backend;
        EXPECT_GE(values, 28) << backend << ": windows of 1 s / 1.002 from 0.28 s on, the first dropped";
    }
}

}  // namespace
