// The display controller model on its own, worked pin by pin: interface
// width and nibble pairing, the busy flag, DDRAM and its rendering, the
// timing checks and the injected faults.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board.h"
#include "lcd_pin_bus.h"

namespace {

using lcd_test::kD4;
using lcd_test::kE;
using lcd_test::kRs;
using lcd_test::kRw;
using Model = sim::Hd44780Model;
using Violation = Model::Violation;
using sim::kMs;
using sim::kNs;
using sim::kUs;

// A board of its own, past the power-on reset, for tests that need several.
struct Rig {
    // Both members are built by the time this body runs. The 20 ms outlast the model's power-on
    // busy time, so a case starts with a controller that accepts writes.
    Rig() { bus.wait(20 * kMs); }
    // Stands before bus because members are constructed in declaration order and bus takes a
    // reference to it.
    sim::Board board;
    lcd_test::PinBus bus{board};
};

class ControllerModel : public ::testing::Test {
protected:
    void SetUp() override { bus.wait(20 * kMs); }  // past the power-on reset
    // Drops the status reads that the busy checks leave among the records and keeps the written
    // values in order of arrival. While the interface is 8 bits wide, one nibble already makes one
    // entry.
    std::vector<uint8_t> written() const
    {
        std::vector<uint8_t> bytes;
        for (const Model::Transfer& t : board.lcd.transfers()) {
            if (!t.read) bytes.push_back(t.value);
        }
        return bytes;
    }
    sim::Board board;
    lcd_test::PinBus bus{board};
    Model& lcd = board.lcd;
};

// ------------------------------------------------------------ interface width

TEST_F(ControllerModel, PowersUpWithEightBitFunctionSetsThatReadTheUnwiredLinesHigh)
{
    EXPECT_TRUE(lcd.eight_bit());
    // With DB3..DB0 high, nibble 3 arrives as 0x3F and nibble 2 as 0x2F. Bit 4 selects the width:
    // it is set in 0x3F and clear in 0x2F, so the last one switches to 4 bits.
    for (uint8_t nibble : {3, 3, 3, 2}) {
        bus.write_nibble(false, nibble);
        bus.wait(5 * kMs);
    }
    // Each nibble was a whole 8-bit instruction, DB3..DB0 high.
    EXPECT_EQ(written(), (std::vector<uint8_t>{0x3F, 0x3F, 0x3F, 0x2F}));
    EXPECT_FALSE(lcd.eight_bit());
    // The 0x2F before it carried the font bit high along with the unwired lines. Both halves now
    // come from the bus, so 0x28 can set the two-line bit (0x08) and clear the font bit (0x04).
    bus.command(0x28);
    EXPECT_TRUE(lcd.two_lines());
    EXPECT_FALSE(lcd.large_font());
    EXPECT_TRUE(lcd.violations().empty());
}

TEST(ControllerModelRigs, WakeUpRealignsTheNibblesFromAnyInterfaceState)
{
    struct Case {
        const char* state;
        // Runs after the rig's power-on wait and puts the model into the state that the wake-up
        // has to cope with.
        std::function<void(Model&)> prepare;
    } cases[] = {
        {"8 bits after power-on", [](Model&) {}},
        {"4 bits, between bytes", [](Model& m) { m.start_in_four_bit_mode(false); }},
        {"4 bits, high nibble already received", [](Model& m) { m.start_in_four_bit_mode(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        Rig rig;
        sim::Board& fresh = rig.board;
        lcd_test::PinBus& pins = rig.bus;
        c.prepare(fresh.lcd);
        pins.wake_up();
        // Three bytes in a row, 0x85, 0x41 and 0x42, expose a pairing that is off by one nibble:
        // the halves would join into other bytes, and neither the two cells nor the final address
        // 7 would match.
        pins.command(0x80 | 0x05);
        pins.command('A', true);
        pins.command('B', true);
        EXPECT_FALSE(fresh.lcd.eight_bit());
        EXPECT_TRUE(fresh.lcd.two_lines());
        EXPECT_EQ(fresh.lcd.ddram(0x05), 'A');
        EXPECT_EQ(fresh.lcd.ddram(0x06), 'B');
        EXPECT_EQ(fresh.lcd.address_counter(), 0x07);
    }
}

TEST_F(ControllerModel, NibblesOfOneByteMustAgreeInRegisterSelect)
{
    bus.wake_up();
    bus.command(0x0C);
    bus.read_byte(false);
    // The high half goes out as an instruction and the low half as data. This needs the 4-bit
    // interface from the wake-up, since at 8 bits each nibble would be a transfer of its own and
    // nothing could be split.
    bus.write_nibble(false, 0x4);
    bus.write_nibble(true, 0x1);
    EXPECT_EQ(lcd.count(Violation::SplitTransfer), 1u);
}

// ------------------------------------------------------------------ busy flag

TEST_F(ControllerModel, BusyFlagLastsForEachInstructionsExecutionTime)
{
    struct Case {
        uint8_t byte;
        bool rs;
        // Execution time at 270 kHz. 0x03 counts as return home, because its lowest bit has no
        // meaning there, so it takes the long time too.
        sim::Time nominal;
    } cases[] = {
        {0x01, false, 1520 * kUs}, {0x02, false, 1520 * kUs}, {0x03, false, 1520 * kUs},
        {0x06, false, 37 * kUs},   {0x0C, false, 37 * kUs},   {0x14, false, 37 * kUs},
        {0x28, false, 37 * kUs},   {0xC3, false, 37 * kUs},   {'x', true, 37 * kUs},
    };
    bus.wake_up();
    for (uint64_t hz : {270'000ull, 190'000ull}) {
        lcd.set_oscillator_hz(hz);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << int(c.byte) << " at " << std::dec << hz);
            bus.command(c.byte, c.rs);
            ASSERT_FALSE(lcd.transfers().empty());
            const Model::Transfer& t = lcd.transfers().back();
            ASSERT_FALSE(t.read);
            ASSERT_EQ(t.value, c.byte);
            // Execution time grows as the oscillator slows: 1520 us become 1520 * 270 / 190 = 2160
            // us at 190 kHz. Multiplying first keeps the integer division from losing the ratio.
            const sim::Time expected = c.nominal * 270'000 / hz;
            EXPECT_EQ(lcd.busy_until() - t.when, expected);
            // The busy span includes its start and excludes its end, so the flag is still set one
            // time unit before the end and clear exactly at it.
            EXPECT_TRUE(lcd.busy(t.when + expected - 1));
            EXPECT_FALSE(lcd.busy(t.when + expected));
        }
    }
    EXPECT_TRUE(lcd.violations().empty());
}

TEST_F(ControllerModel, StatusReadShowsBusyAndAddressCounterOnTheDataLines)
{
    bus.wake_up();
    bus.command(0x80 | 0x45);
    // Longer than the 37 us of a set-address command. Without it the busy flag would still be set
    // and the read would give 0xC5 instead of 0x45.
    bus.wait(100 * kUs);
    EXPECT_EQ(bus.read_byte(false), 0x45);
    // Sent with write_byte and read back at once, so the status is taken while the instruction
    // runs. The result 0x80 is the busy flag in bit 7 with address 0 below it.
    bus.write_byte(false, 0x02);  // return home: busy for 1.52 ms, address 0
    EXPECT_EQ(bus.read_byte(false), 0x80);
    bus.wait(2 * kMs);
    EXPECT_EQ(bus.read_byte(false), 0x00);
    EXPECT_TRUE(lcd.violations().empty());
}

TEST_F(ControllerModel, DrivesTheDataLinesOnlyFromTheReadDelayUntilJustAfterE)
{
    bus.wake_up();
    bus.command(0x80 | 0x4F);  // address 0x4F: status nibbles 0x4, then 0xF
    bus.wait(100 * kUs);
    // The data lines have to be let go before R/W rises, or the port and the controller would
    // drive them against each other and the final check would find a violation.
    bus.release_data();
    bus.set(kRs, 0);
    bus.set(kRw, 1);
    bus.wait(1 * kUs);
    bus.set(kE, 1);
    // Stops one nanosecond short of the delay, and the next wait completes it, so the two samples
    // lie on either side of the moment at which the data appears.
    bus.wait(Model::kReadDelay - 1 * kNs);
    EXPECT_EQ(bus.sample(), 0x0) << "data before the read delay";
    bus.wait(1 * kNs);
    EXPECT_EQ(bus.sample(), 0x4);
    bus.wait(1 * kUs);
    bus.set(kE, 0);
    EXPECT_EQ(bus.sample(), 0x4) << "read data is held briefly after E falls";
    bus.wait(Model::kReadHold);
    EXPECT_EQ(bus.sample(), 0x0) << "released lines read low";
    EXPECT_FALSE(lcd.driving());
    // Fetches the low half of 0x4F. A status byte takes two pulses at 4 bits, and stopping after
    // the first would leave the transfer half done.
    EXPECT_EQ(bus.read_nibble(), 0xF);
    bus.set(kRw, 0);
    EXPECT_TRUE(lcd.violations().empty());
}

// --------------------------------------------------------------------- DDRAM

TEST_F(ControllerModel, AddressCounterRunsThroughTheTwoLineLayout)
{
    struct Case {
        uint8_t entry_mode, start;
        uint8_t after[3];
    } cases[] = {
        {0x06, 0x26, {0x27, 0x40, 0x41}},  // end of line 1 into line 2
        {0x06, 0x66, {0x67, 0x00, 0x01}},  // end of line 2 back to line 1
        {0x04, 0x41, {0x40, 0x27, 0x26}},  // decrementing, line 2 into line 1
        {0x04, 0x01, {0x00, 0x67, 0x66}},
    };
    bus.wake_up();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "start 0x" << std::hex << int(c.start));
        bus.command(c.entry_mode);
        bus.command(0x80 | c.start);
        for (uint8_t expected : c.after) {
            bus.command('*', true);
            EXPECT_EQ(lcd.address_counter(), expected);
        }
    }
}

TEST_F(ControllerModel, RendersBothLinesAndBlanksThemWhileTheDisplayIsOff)
{
    bus.wake_up();
    bus.command(0x01);
    bus.command(0x06);
    // Each text has exactly 16 characters and fills the visible width, so the comparisons below
    // need no padding.
    const std::string one = "first line 16 ch", two = "second line 16ch";
    bus.command(0x80);
    // The 19 characters land at 0x00..0x12. The x at 0x10 stays out of sight until the shift
    // brings it into the last column.
    for (char c : one + "xyz") bus.command(static_cast<uint8_t>(c), true);  // runs on past the visible end
    bus.command(0xC0);
    for (char c : two) bus.command(static_cast<uint8_t>(c), true);
    // The texts were written while the display was off. They show up after 0x0C without being sent
    // again, which proves that switching off blanks the rendering and not DDRAM.
    EXPECT_EQ(lcd.line(0), std::string(16, ' ')) << "display still off";
    bus.command(0x0C);
    EXPECT_EQ(lcd.line(0), one);
    EXPECT_EQ(lcd.line(1), two);
    bus.command(0x18);  // display shift left: column 1 becomes the first visible one
    EXPECT_EQ(lcd.line(0), one.substr(1) + "x");
    EXPECT_EQ(lcd.line(1), two.substr(1) + " ");
    bus.command(0x02);  // home undoes the shift and keeps DDRAM
    EXPECT_EQ(lcd.line(0), one);
    bus.command(0x08);
    EXPECT_EQ(lcd.line(1), std::string(16, ' '));
}

TEST_F(ControllerModel, ClearBlanksDdramAndRestoresIncrementingFromAddressZero)
{
    bus.wake_up();
    bus.command(0x0C);
    bus.command(0x04);  // decrement
    bus.command(0x85);
    // Stored at address 5, after which the decrementing counter stands at 4. The cursor move then
    // takes it back to 5, so the clear has both a non-zero address and a decrementing mode to
    // undo.
    bus.command('q', true);
    bus.command(0x17);  // cursor right; the two low bits mean nothing
    EXPECT_EQ(lcd.address_counter(), 0x05);
    bus.command(0x01);
    EXPECT_EQ(lcd.address_counter(), 0x00);
    EXPECT_TRUE(lcd.increment());
    EXPECT_EQ(lcd.ddram(0x05), ' ');
    bus.command('a', true);
    EXPECT_EQ(lcd.address_counter(), 0x01);
    EXPECT_EQ(lcd.line(0), "a" + std::string(15, ' '));
}

// ------------------------------------------------------------- timing checks

TEST(ControllerModelRigs, RecordsEachTimingViolationAtItsBoundary)
{
    struct Case {
        const char* what;
        std::function<void(lcd_test::PinBus&)> act;
        bool violates;
        Violation kind;
    };
    // Each of these helpers returns the pin sequence for one case. The time is captured by value
    // because the parameter no longer exists when the sequence runs.
    const auto pulse_of = [](sim::Time width) {
        return [width](lcd_test::PinBus& b) {
            b.data(0x8);
            // The data lines are stable long before the pulse, which leaves the width of E as the
            // one limit in question.
            b.wait(kUs);
            b.set(kE, 1);
            b.wait(width);
            b.set(kE, 0);
        };
    };
    // RS rises the given time before E. The data and the 1 us pulse stay well clear of their own
    // limits.
    const auto address_setup = [](sim::Time lead) {
        return [lead](lcd_test::PinBus& b) {
            b.data(0x8);
            b.set(kRs, 1);
            b.wait(lead);
            b.set(kE, 1);
            b.wait(kUs);
            b.set(kE, 0);
        };
    };
    const auto address_hold = [](sim::Time lag) {
        return [lag](lcd_test::PinBus& b) {
            b.data(0x8);
            b.wait(kUs);
            b.set(kE, 1);
            b.wait(kUs);
            b.set(kE, 0);
            b.wait(lag);
            b.set(kRs, 1);
        };
    };
    // An RS change in the middle of a pulse needs no time parameter. It is expected as a hold
    // violation and not also as a set-up violation, since RS was steady when E rose.
    const auto rs_during_pulse = [](lcd_test::PinBus& b) {
        b.set(kE, 1);
        b.wait(kUs);
        b.set(kRs, 1);
        b.wait(kUs);
        b.set(kE, 0);
    };
    // The data change while E is already high, so the given time runs up to the falling edge,
    // which is where the set-up of written data is measured.
    const auto data_setup = [](sim::Time lead) {
        return [lead](lcd_test::PinBus& b) {
            b.set(kE, 1);
            b.wait(kUs);
            b.data(0x8);
            b.wait(lead);
            b.set(kE, 0);
        };
    };
    const auto data_hold = [](sim::Time lag) {
        return [lag](lcd_test::PinBus& b) {
            b.data(0x8);
            b.wait(kUs);
            b.set(kE, 1);
            b.wait(kUs);
            b.set(kE, 0);
            b.wait(lag);
            b.data(0x1);
        };
    };
    // The period runs from one rise of E to the next: 250 ns high and the rest low, so 499 ns
    // leaves 249 ns low. A pulse of 250 ns is above the 230 ns minimum, which keeps a second kind
    // of violation out.
    const auto cycle = [](sim::Time period) {
        return [period](lcd_test::PinBus& b) {  // status reads: allowed while busy
            b.release_data();
            b.set(kRw, 1);
            b.wait(kUs);
            for (int i = 0; i < 2; ++i) {
                b.set(kE, 1);
                b.wait(250 * kNs);
                b.set(kE, 0);
                b.wait(period - 250 * kNs);
            }
        };
    };
    // The timed cases come in pairs 1 ns apart. The limit itself is still allowed and the first
    // value below it is not, so a comparison with the wrong strictness fails one of the two.
    const Case cases[] = {
        {"E high 230 ns", pulse_of(230 * kNs), false, Violation::EnablePulse},
        {"E high 229 ns", pulse_of(229 * kNs), true, Violation::EnablePulse},
        {"RS 40 ns before E", address_setup(40 * kNs), false, Violation::AddressSetup},
        {"RS 39 ns before E", address_setup(39 * kNs), true, Violation::AddressSetup},
        {"RS 10 ns after E", address_hold(10 * kNs), false, Violation::AddressHold},
        {"RS 9 ns after E", address_hold(9 * kNs), true, Violation::AddressHold},
        {"RS while E is high", rs_during_pulse, true, Violation::AddressHold},
        {"data 80 ns before E falls", data_setup(80 * kNs), false, Violation::DataSetup},
        {"data 79 ns before E falls", data_setup(79 * kNs), true, Violation::DataSetup},
        {"data 10 ns after E", data_hold(10 * kNs), false, Violation::DataHold},
        {"data 9 ns after E", data_hold(9 * kNs), true, Violation::DataHold},
        {"E every 500 ns", cycle(500 * kNs), false, Violation::EnableCycle},
        {"E every 499 ns", cycle(499 * kNs), true, Violation::EnableCycle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new board for each case keeps a recorded violation from being counted again in the
        // next. It also starts at 8 bits, so one pulse is a complete transfer and no half byte is
        // left open.
        Rig rig;
        sim::Board& fresh = rig.board;
        lcd_test::PinBus& pins = rig.bus;
        pins.set(kRs, 0);
        pins.set(kRw, 0);
        // RS and R/W rest for 1 us before the sequence starts, so setting them here cannot itself
        // break the set-up time to E.
        pins.wait(kUs);
        c.act(pins);
        pins.wait(kUs);
        EXPECT_EQ(fresh.lcd.count(c.kind), c.violates ? 1u : 0u);
        EXPECT_EQ(fresh.lcd.violations().size(), c.violates ? 1u : 0u) << "only the one violation";
    }
}

TEST_F(ControllerModel, WriteWhileBusyIsRecordedAndLost)
{
    bus.wake_up();
    bus.command(0x80);
    bus.command('a', true);
    // Moves the counter back to the cell that holds 'a'. If the following write were accepted, it
    // would overwrite that cell.
    bus.command(0x80);
    bus.write_byte(true, 'b');  // no busy check: arrives within 37 us of the command
    EXPECT_EQ(lcd.count(Violation::WriteWhileBusy), 1u);
    ASSERT_FALSE(lcd.transfers().empty());
    EXPECT_TRUE(lcd.transfers().back().lost);
    EXPECT_EQ(lcd.ddram(0x00), 'a');
}

TEST(ControllerModelRigs, PowerOnResetKeepsTheControllerBusyForTenMilliseconds)
{
    sim::Board fresh;
    lcd_test::PinBus pins{fresh};
    // The board is built without the fixture's 20 ms wait. Stopping 100 us before the end leaves
    // room for a status read and a write inside the busy time.
    pins.wait(Model::kPowerOnBusy - 100 * kUs);
    EXPECT_EQ(pins.read_byte(false) & 0x80, 0x80);
    // The interface is still 8 bits wide, so this single nibble is a whole instruction and is
    // enough to count as one write.
    pins.write_nibble(false, 3);
    EXPECT_EQ(fresh.lcd.count(Violation::WriteWhileBusy), 1u);
    pins.wait(100 * kUs);
    EXPECT_EQ(pins.read_byte(false) & 0x80, 0x00);
}

TEST_F(ControllerModel, PortDrivingTheDataLinesDuringAReadIsContention)
{
    bus.wake_up();
    board.rcc.write(0xE0, 1u << 3, 4, board.now());  // clock port D
    // Mode 01 in the top four bit pairs turns PD12..PD15 into outputs. The controller starts to
    // drive the same four lines once E rises with R/W high.
    board.gpio_d.write(0x00, 0x55000000, 4, board.now());  // D4..D7 outputs, the rest input
    bus.set(kRw, 1);
    bus.wait(kUs);
    bus.set(kE, 1);
    bus.wait(kUs);
    bus.set(kE, 0);
    bus.set(kRw, 0);
    // The model counts one violation for the read, whereas the port counts each of the four lines
    // driven from both sides.
    EXPECT_EQ(lcd.count(Violation::BusContention), 1u);
    EXPECT_EQ(board.gpio_d.contentions(), 4u);
}

// -------------------------------------------------------------------- faults

TEST_F(ControllerModel, AbsentControllerLeavesTheBusToThePullDowns)
{
    lcd.set_absent(true);
    bus.wake_up();  // would not end if a read said busy
    bus.command(0x0C);
    bus.command('a', true);
    EXPECT_EQ(bus.read_byte(false), 0x00);
    EXPECT_TRUE(lcd.transfers().empty());
    EXPECT_EQ(lcd.line(0), std::string(16, ' '));
}

TEST_F(ControllerModel, StuckBusyReportsBusyForeverAndLosesWrites)
{
    bus.wake_up();
    bus.command(0x0C);
    lcd.set_busy_stuck(true);
    // Far longer than the display-on command takes, so the busy flag read next comes from the
    // fault and not from an instruction still running.
    bus.wait(10 * kMs);
    EXPECT_EQ(bus.read_byte(false) & 0x80, 0x80);
    // Uses write_byte because a write that first waits for the flag to clear would never get past
    // the stuck one.
    bus.write_byte(true, 'a');
    EXPECT_EQ(lcd.count(Violation::WriteWhileBusy), 1u);
    lcd.set_busy_stuck(false);
    EXPECT_EQ(bus.read_byte(false) & 0x80, 0x00);
}

TEST_F(ControllerModel, ForcedBusyCoversExactlyTheRequestedStatusReads)
{
    bus.wake_up();
    // Lets the last wake-up instruction finish. Otherwise the third read could be busy for a
    // reason of its own.
    bus.wait(kMs);
    // Counts whole status bytes, not pulses of E. With two pulses per byte, the first two reads
    // take four pulses and the third already shows the true flag.
    lcd.report_busy_for_reads(2);
    EXPECT_EQ(bus.read_byte(false) & 0x80, 0x80);
    EXPECT_EQ(bus.read_byte(false) & 0x80, 0x80);
    EXPECT_EQ(bus.read_byte(false) & 0x80, 0x00);
}

}  // namespace
