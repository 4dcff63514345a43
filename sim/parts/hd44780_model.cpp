/*
 * Follows the controller's E, RS, R/W and data lines edge by edge, checks their timing and keeps
 * the memory from which the visible text is built. A rising E latches RS and R/W and, for a read,
 * fetches a nibble and schedules it onto the pins; a falling E ends the pulse and takes or
 * completes the nibble. In 4-bit mode two nibbles make a byte, which then runs as an instruction
 * or as data. A timing breach is only recorded and the transfer goes on, but a byte written while
 * the controller is busy is discarded.
 */
#include "hd44780_model.h"

namespace sim {

namespace {

// Time since `then`; an event that never happened lies infinitely far back.
Time since(Time then, Time now) { return then == kNever ? kNever : now - then; }

// The data lines that are not wired (DB0..DB3) read high in 8-bit mode.
constexpr uint8_t kUnwiredLowNibble = 0x0F;

}  // namespace

Hd44780Model::Hd44780Model(Scheduler& scheduler, GpioPort& port_d)
    : scheduler_(scheduler), port_(port_d), drive_event_(scheduler, this), release_event_(scheduler, this)
{
    ddram_.fill(' ');  // the internal reset clears the display
    for (int pin = kRs; pin <= kD4 + 3; ++pin) {
        port_.watch(pin, this);
    }
    // Reconfigurations reach pin_changed with a negative pin number; the port may then start to
    // drive lines that the controller is driving.
    port_.watch_configuration(this);
}

void Hd44780Model::set_absent(bool absent)
{
    absent_ = absent;
    if (absent_) {
        // Edges are ignored while absent, so a read under way would not be ended by E; the lines
        // are let go here.
        release(scheduler_.now());
    }
}

// With high_nibble_received the next nibble counts as a low half, after a high half of 0 with RS
// low: a 0x2 sent as an instruction then runs as 0x02, return home, instead of beginning a
// function set.
void Hd44780Model::start_in_four_bit_mode(bool high_nibble_received)
{
    eight_bit_ = false;
    second_nibble_ = high_nibble_received;
    pair_rs_ = false;
    pair_read_ = false;
    high_nibble_ = 0;
}

std::size_t Hd44780Model::count(Violation kind) const
{
    std::size_t n = 0;
    for (const ViolationRecord& v : violations_) {
        n += v.kind == kind;
    }
    return n;
}

void Hd44780Model::violation(Violation kind, Time now)
{
    // Several lines changing in one store are one violation.
    if (!violations_.empty() && violations_.back().kind == kind && violations_.back().when == now) {
        return;
    }
    violations_.push_back({kind, now});
}

void Hd44780Model::clear_records()
{
    violations_.clear();
    nibbles_.clear();
    transfers_.clear();
}

uint8_t Hd44780Model::data_lines(Time now) const
{
    uint8_t n = 0;
    for (int bit = 0; bit < 4; ++bit) {
        n |= static_cast<uint8_t>(port_.level(kD4 + bit, now) << bit);
    }
    return n;
}

// ------------------------------------------------------------------ bus edges

void Hd44780Model::pin_changed(GpioPort& port, int pin, bool level, Time now)
{
    if (absent_) {
        return;
    }
    if (pin < 0) {  // the port was reconfigured
        if (driving_) {
            for (int bit = 0; bit < 4; ++bit) {
                if (port.port_drives(kD4 + bit)) {
                    violation(Violation::BusContention, now);
                    break;
                }
            }
        }
        return;
    }
    switch (pin) {
    case kRs:
    case kRw:
        // While E is high the pulse has not ended, so a change of RS or R/W breaks the hold time
        // however long ago E last fell.
        if (e_ || since(fell_, now) < kAddressHoldMin) {
            violation(Violation::AddressHold, now);
        }
        address_changed_ = now;
        (pin == kRs ? rs_ : rw_) = level;
        if (pin == kRw && !level && driving_) {
            release(now);  // the output buffers follow R/W at once
        }
        break;
    case kE:
        e_ = level;
        if (level) {
            enable_rose(now);
        } else {
            enable_fell(now);
        }
        break;
    default:  // a data line
        if (rw_) {
            break;  // read cycle: the controller's own levels, or the bus released
        }
        data_changed_ = now;
        // Only a write pulse needs its data held; after a read the lines may change at once.
        if (!e_ && last_pulse_wrote_ && since(fell_, now) < kDataHoldMin) {
            violation(Violation::DataHold, now);
        }
        break;
    }
}

void Hd44780Model::enable_rose(Time now)
{
    if (since(rose_, now) < kEnableCycleMin) {
        violation(Violation::EnableCycle, now);
    }
    if (since(address_changed_, now) < kAddressSetupMin) {
        violation(Violation::AddressSetup, now);
    }
    rose_ = now;
    // The rest of the pulse goes by these copies, so a change of RS or R/W while E is high is
    // recorded but cannot turn a write into a read halfway.
    pulse_rs_ = rs_;
    pulse_rw_ = rw_;
    if (pulse_rw_) {
        drive_nibble_ = read_nibble(now);
        // A release still pending from the previous read would otherwise clear the lines in the
        // middle of this one.
        release_event_.cancel();
        drive_event_.schedule(now + kReadDelay);
    }
}

void Hd44780Model::enable_fell(Time now)
{
    fell_ = now;
    if (since(rose_, now) < kEnablePulseMin) {
        violation(Violation::EnablePulse, now);
    }
    last_pulse_wrote_ = !pulse_rw_;
    if (pulse_rw_) {
        // If E falls before kReadDelay has passed, the nibble never reaches the pins, yet the read
        // still counts and read_done moves the pairing on.
        drive_event_.cancel();
        if (driving_) {
            release_event_.schedule(now + kReadHold);
        }
        nibbles_.push_back({now, pulse_rs_, true, drive_nibble_});
        read_done(now);
        return;
    }
    if (since(data_changed_, now) < kDataSetupMin) {
        violation(Violation::DataSetup, now);
    }
    // Data is sampled as E falls, so it may change while E is high as long as it then stays put
    // for kDataSetupMin.
    const uint8_t nibble = data_lines(now);
    nibbles_.push_back({now, pulse_rs_, false, nibble});
    write_nibble(nibble, now);
}

void Hd44780Model::on_drive(Time now)
{
    // R/W may have gone low during the delay; pin_changed releases only lines already driven and
    // leaves this event pending.
    if (!e_ || !rw_) {
        return;
    }
    driving_ = true;
    bool contention = false;
    for (int bit = 0; bit < 4; ++bit) {
        contention = contention || port_.port_drives(kD4 + bit);
        port_.drive(kD4 + bit, (drive_nibble_ >> bit) & 1, now);
    }
    if (contention) {
        violation(Violation::BusContention, now);
    }
}

void Hd44780Model::on_release(Time now) { release(now); }

void Hd44780Model::release(Time now)
{
    // Reached from the timer, from R/W going low and from set_absent, so both events are cancelled
    // first: neither may act on the lines later.
    drive_event_.cancel();
    release_event_.cancel();
    if (!driving_) {
        return;
    }
    driving_ = false;
    for (int bit = 0; bit < 4; ++bit) {
        port_.drive(kD4 + bit, -1, now);
    }
}

// ------------------------------------------------------------------ interface

void Hd44780Model::write_nibble(uint8_t nibble, Time now)
{
    // Each pulse is a whole byte here: nibble 0x2 runs as 0x2F, a function set that selects 4-bit
    // mode and, through the unwired lines, also sets N and F. A full function set in two nibbles
    // is needed afterwards to choose those two.
    if (eight_bit_) {
        execute(static_cast<uint8_t>(nibble << 4 | kUnwiredLowNibble), pulse_rs_, now);
        return;
    }
    if (!second_nibble_) {
        second_nibble_ = true;
        high_nibble_ = nibble;
        pair_rs_ = pulse_rs_;
        pair_read_ = false;
        return;
    }
    second_nibble_ = false;
    // A mismatched pair still runs, with the RS of its second pulse.
    if (pair_read_ || pair_rs_ != pulse_rs_) {
        violation(Violation::SplitTransfer, now);
    }
    execute(static_cast<uint8_t>(high_nibble_ << 4 | nibble), pulse_rs_, now);
}

uint8_t Hd44780Model::read_nibble(Time now)
{
    // The low half comes from the kept byte, so a status that changes between the pulses is not
    // torn: busy at address 0x45 gives 0xC5, read as 0xC and then 0x5.
    if (eight_bit_ || !second_nibble_) {
        // The byte is taken as the transfer begins; its low nibble follows.
        if (pulse_rs_) {
            if (busy(now)) {
                violation(Violation::ReadWhileBusy, now);
            }
            read_byte_ = cgram_selected_ ? cgram_[ac_ & 0x3F] : ddram_[ac_ & 0x7F];
        } else {
            read_byte_ = status(now);
        }
        return read_byte_ >> 4;
    }
    if (!pair_read_ || pair_rs_ != pulse_rs_) {
        violation(Violation::SplitTransfer, now);
    }
    return read_byte_ & 0x0F;
}

// Runs as E falls and is what moves the read pairing on; read_nibble, at the rise, relies on
// second_nibble_ still telling which half is due. A status read completes without moving the
// address or making the controller busy.
void Hd44780Model::read_done(Time now)
{
    bool complete = eight_bit_;
    if (!eight_bit_) {
        if (!second_nibble_) {
            second_nibble_ = true;
            pair_rs_ = pulse_rs_;
            pair_read_ = true;
        } else {
            second_nibble_ = false;
            complete = true;
        }
    }
    if (!complete) {
        return;
    }
    transfers_.push_back({now, pulse_rs_, true, read_byte_, false});
    if (pulse_rs_) {  // a data read moves the address counter like a write
        step_address(increment_);
        busy_until_ = now + execution(kExecution);
    }
}

uint8_t Hd44780Model::status(Time now)
{
    bool busy_now = busy(now);
    // One forced reading covers a whole status byte, not a nibble, as read_nibble asks only for
    // the first half. It is used up even if the controller really is busy.
    if (forced_busy_reads_ > 0) {
        --forced_busy_reads_;
        busy_now = true;
    }
    return static_cast<uint8_t>((busy_now ? 0x80 : 0x00) | (ac_ & 0x7F));
}

// ---------------------------------------------------------------- controller

Time Hd44780Model::execution(Time nominal) const
{
    // A slower oscillator stretches the time: half the nominal frequency doubles it. The product
    // is formed in 128 bits so that it cannot overflow before the division; oscillator_hz_ must
    // not be zero.
    return static_cast<Time>(static_cast<unsigned __int128>(nominal) * kNominalOscillatorHz / oscillator_hz_);
}

void Hd44780Model::execute(uint8_t byte, bool rs, Time now)
{
    // The discarded byte is logged with its last flag true; memory, address and busy time stay as
    // they were.
    if (busy(now)) {
        violation(Violation::WriteWhileBusy, now);
        transfers_.push_back({now, rs, false, byte, true});
        return;
    }
    transfers_.push_back({now, rs, false, byte, false});
    if (rs) {
        write_data(byte);
        busy_until_ = now + execution(kExecution);
    } else {
        instruction(byte, now);
    }
}

void Hd44780Model::write_data(uint8_t byte)
{
    if (cgram_selected_) {
        cgram_[ac_ & 0x3F] = byte;
    } else {
        ddram_[ac_ & 0x7F] = byte;
    }
    step_address(increment_);
    // Adding kLineLength - 1 steps back by one modulo the line length without going below zero.
    // Writes to CGRAM never shift the display.
    if (shift_on_write_ && !cgram_selected_) {
        // With shift the cursor seems to stand still: the display moves the other way.
        display_shift_ = (display_shift_ + (increment_ ? 1 : kLineLength - 1)) % kLineLength;
    }
}

void Hd44780Model::step_address(bool up)
{
    if (cgram_selected_) {
        // CGRAM has 64 addresses: adding 0x3F under the mask steps down, so 0x00 goes to 0x3F.
        ac_ = static_cast<uint8_t>((ac_ + (up ? 1 : 0x3F)) & 0x3F);
        return;
    }
    if (two_lines_) {
        // Two lines of 40 cells: 0x00..0x27 and 0x40..0x67, each running into the other.
        if (up) {
            ac_ = ac_ == 0x27 ? 0x40 : ac_ == 0x67 ? 0x00 : static_cast<uint8_t>((ac_ + 1) & 0x7F);
        } else {
            ac_ = ac_ == 0x40 ? 0x27 : ac_ == 0x00 ? 0x67 : static_cast<uint8_t>((ac_ - 1) & 0x7F);
        }
    } else {
        // One line of 80 cells.
        if (up) {
            // An address set by instruction can lie beyond 0x4F, up to 0x7F; from there too the
            // next step up is 0x00.
            ac_ = ac_ >= 0x4F ? 0x00 : static_cast<uint8_t>(ac_ + 1);
        } else {
            ac_ = ac_ == 0x00 ? 0x4F : static_cast<uint8_t>(ac_ - 1);
        }
    }
}

void Hd44780Model::instruction(uint8_t byte, Time now)
{
    Time duration = execution(kExecution);
    // The highest set bit selects the instruction, so the tests must run from the top: 0x38 also
    // has the bits of a shift and of display on/off, but is a function set.
    if (byte & 0x80) {  // set DDRAM address
        ac_ = byte & 0x7F;
        cgram_selected_ = false;
    } else if (byte & 0x40) {  // set CGRAM address
        ac_ = byte & 0x3F;
        cgram_selected_ = true;
    } else if (byte & 0x20) {  // function set: DL, N, F
        const bool eight = (byte & 0x10) != 0;
        // A change of width drops a half-received pair, so the next nibble in 4-bit mode starts a
        // byte.
        if (eight != eight_bit_) {
            second_nibble_ = false;
        }
        eight_bit_ = eight;
        two_lines_ = (byte & 0x08) != 0;
        large_font_ = (byte & 0x04) != 0;
    } else if (byte & 0x10) {  // cursor or display shift: S/C, R/L
        const bool right = (byte & 0x04) != 0;
        if (byte & 0x08) {
            // The shift is the address offset of the leftmost column, so moving the text right
            // lowers it.
            display_shift_ = (display_shift_ + (right ? kLineLength - 1 : 1)) % kLineLength;
        } else {
            step_address(right);
        }
    } else if (byte & 0x08) {  // display on/off: D, C, B
        display_on_ = (byte & 0x04) != 0;
        cursor_on_ = (byte & 0x02) != 0;
        blink_on_ = (byte & 0x01) != 0;
    } else if (byte & 0x04) {  // entry mode: I/D, S
        increment_ = (byte & 0x02) != 0;
        shift_on_write_ = (byte & 0x01) != 0;
    } else if (byte & 0x02) {  // return home
        ac_ = 0;
        cgram_selected_ = false;
        display_shift_ = 0;
        duration = execution(kExecutionClearHome);
    } else if (byte & 0x01) {  // clear display
        ddram_.fill(' ');
        ac_ = 0;
        cgram_selected_ = false;
        display_shift_ = 0;
        // Clearing also restores the upward direction, which return home leaves alone;
        // shift_on_write_ survives both.
        increment_ = true;
        duration = execution(kExecutionClearHome);
    } else {
        // Returns before busy_until_ is set, so this byte costs no busy time.
        return;  // 0x00 is no instruction
    }
    busy_until_ = now + duration;
}

std::string Hd44780Model::line(int row) const
{
    std::string text(static_cast<std::size_t>(columns_), ' ');
    // The text keeps its full width of blanks when nothing can be seen, as for the second row in
    // one-line mode.
    if (!display_on_ || absent_ || (!two_lines_ && row != 0)) {
        return text;
    }
    for (int col = 0; col < columns_; ++col) {
        int address;
        if (two_lines_) {
            // Each line wraps within its own 40 cells: on row 1 with a shift of 38, column 3 shows
            // address 0x41.
            address = 0x40 * row + (col + display_shift_) % kLineLength;
        } else {
            address = (col + display_shift_) % (2 * kLineLength);
        }
        text[static_cast<std::size_t>(col)] = static_cast<char>(ddram_[static_cast<std::size_t>(address)]);
    }
    return text;
}

}  // namespace sim
