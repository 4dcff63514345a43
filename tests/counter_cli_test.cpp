// counter-sim's command line: bad arguments, the raw serial stream and the
// value-change dump, checked on the program itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "options.h"
#include "program_run.h"

namespace {

using program_run::Outcome;

Outcome run_counter_sim(const std::string& args)
{
    // One file per test process: tests run side by side.
    const std::string err_file = testing::TempDir() + "counter_sim_stderr_" + std::to_string(getpid());
    return program_run::run(std::string(COUNTER_SIM_PATH) + " " + args, err_file);
}

struct BadArgument {
    const char* args;
    const char* message;
};

TEST(CounterCli, BadArgumentsGetOneLineAndStatus2)
{
    const BadArgument cases[] = {
        {"--bogus", "counter-sim: unknown option '--bogus' (see --help)\n"},
        {"--freq", "counter-sim: --freq needs a frequency in Hz\n"},
        {"--freq ten", "counter-sim: --freq: 'ten' is not a frequency in Hz\n"},
        {"--freq 0", "counter-sim: --freq must be above 0 Hz, not 0\n"},
        {"--freq -5", "counter-sim: --freq must be above 0 Hz, not -5\n"},
        {"--seconds 1x", "counter-sim: --seconds: '1x' is not a number of seconds\n"},
        {"--strobe sideways", "counter-sim: --strobe: 'sideways' is neither aligned nor free\n"},
        {"--gap 5:3", "counter-sim: --gap: '5:3' ends before it begins\n"},
        {"--gap 5", "counter-sim: --gap: '5' is not FROM:TO in seconds\n"},
        {"--vcd-signals PE5,PZ9", "counter-sim: --vcd-signals: no pin named 'PZ9'\n"},
        {"--jitter -1e-9", "counter-sim: --jitter cannot be negative\n"},
        {"--samples s.txt", "counter-sim: --samples needs --image\n"},
        {"--emulate-idle", "counter-sim: --emulate-idle needs --image\n"},
        {"--gdb 3333", "counter-sim: --gdb needs --image\n"},
        {"--image x.elf --gdb 70000", "counter-sim: --gdb: port must be a whole number from 0 to 65535, not 70000\n"},
        {"--image x.elf --gdb port", "counter-sim: --gdb: 'port' is not a port number\n"},
    };
    for (const BadArgument& c : cases) {
        const Outcome o = run_counter_sim(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_EQ(o.err, c.message) << c.args;
        EXPECT_TRUE(o.out.empty()) << c.args;
    }
}

TEST(CounterCli, FrequencyBeyondTheInputIsAcceptedWithAWarning)
{
    const counter::ParseResult r = counter::parse_options({"--freq", "150e6"});
    ASSERT_TRUE(r.options);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("120000000 Hz"), std::string::npos) << r.warnings[0];
}

TEST(CounterCli, SerialToStdoutIsExactlyTheLineBytes)
{
    const Outcome o = run_counter_sim("--fast --seconds 3.5 --serial -");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "1.0000000000E+07\r\n1.0000000000E+07\r\n1.0000000000E+07\r\n");
}

TEST(CounterCli, TraceIsAValueChangeDumpWithTheSerialLine)
{
    const std::string vcd = testing::TempDir() + "counter.vcd";
    const Outcome o = run_counter_sim("--fast --seconds 1.2 --vcd " + vcd +
                                      " --vcd-signals PB10,PC0,PE6 --vcd-window 1.1:1.2");
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream f(vcd);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("$version", 0), 0u);
    EXPECT_NE(text.find("$timescale 1ps $end"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 ! PB10 $end"), std::string::npos);
    EXPECT_NE(text.find("$enddefinitions $end"), std::string::npos);
    // The result line of 1.12 s goes out on PB10: 18 bytes, many transitions.
    std::size_t transitions = 0;
    std::istringstream lines(text.substr(text.find("$end\n#")));
    for (std::string line; std::getline(lines, line);) {
        transitions += line == "0!" || line == "1!";
    }
    EXPECT_GT(transitions, 60u);
}

}  // namespace
