// The HD44780-compatible character display controller, wired to port D:
// RS on PD9, R/W on PD10, E on PD11 and its DB4..DB7 on PD12..PD15 (DB0..DB3
// are not connected and read high through the controller's own pull-ups).
//
// The bus is decoded on the edges of E, as the controller does: a write is
// latched on the falling edge, read data is driven from shortly after the
// rising edge until shortly after the falling edge. In 4-bit mode a byte is
// two transfers, high nibble first. After power-on the interface is 8 bits
// wide; the firmware's wake-up function sets switch it to 4 bits.
//
// Each instruction keeps the busy flag set for its execution time, scaled by
// the oscillator frequency. Violations of the bus timing and of the busy flag
// are recorded, not thrown: a test reads them.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gpio.h"
#include "scheduler.h"

namespace sim {

class Hd44780Model : public PinWatcher {
public:
    static constexpr int kRs = 9, kRw = 10, kE = 11, kD4 = 12;
    static constexpr int kColumns = 16;  // visible characters per line
    static constexpr int kLineLength = 40;  // DDRAM cells per line in two-line mode

    // Bus timing minima of the controller at a 5 V supply.
    static constexpr Time kEnablePulseMin = 230 * kNs;   // E high
    static constexpr Time kEnableCycleMin = 500 * kNs;   // E rise to E rise
    static constexpr Time kAddressSetupMin = 40 * kNs;   // RS, R/W before E rises
    static constexpr Time kAddressHoldMin = 10 * kNs;    // RS, R/W after E falls
    static constexpr Time kDataSetupMin = 80 * kNs;      // write data before E falls
    static constexpr Time kDataHoldMin = 10 * kNs;       // write data after E falls
    static constexpr Time kReadDelay = 160 * kNs;        // E rises -> read data valid
    static constexpr Time kReadHold = 5 * kNs;           // E falls -> read data released

    // Execution times at the nominal oscillator frequency.
    static constexpr uint64_t kNominalOscillatorHz = 270'000;
    static constexpr Time kExecution = 37 * kUs;
    static constexpr Time kExecutionClearHome = 1520 * kUs;
    static constexpr Time kPowerOnBusy = 10 * kMs;  // internal reset after power-on

    enum class Violation {
        EnablePulse,     // E high shorter than kEnablePulseMin
        EnableCycle,     // E rises again sooner than kEnableCycleMin
        AddressSetup,    // RS or R/W changed less than kAddressSetupMin before E rose
        AddressHold,     // RS or R/W changed while E was high or too soon after it fell
        DataSetup,       // write data changed less than kDataSetupMin before E fell
        DataHold,        // write data changed less than kDataHoldMin after E fell
        WriteWhileBusy,  // an instruction or data byte arrived while busy: it is lost
        ReadWhileBusy,   // a data (RS = 1) read while busy
        SplitTransfer,   // the two nibbles of a 4-bit transfer differ in RS or R/W
        BusContention,   // the port drives a data line while the controller does
    };
    struct ViolationRecord {
        Violation kind;
        Time when;
    };
    // One E pulse: the nibble latched (write) or driven (read).
    struct Nibble {
        Time when;  // falling edge of E
        bool rs, read;
        uint8_t value;
    };
    // One complete byte: an instruction, a data byte, or a read.
    struct Transfer {
        Time when;
        bool rs, read;
        uint8_t value;
        bool lost;  // a write that arrived while busy
    };

    Hd44780Model(Scheduler& scheduler, GpioPort& port_d);

    void pin_changed(GpioPort& port, int pin, bool level, Time now) override;

    // --- faults and set-up ---
    void set_absent(bool absent);               // nothing answers; the bus floats
    void set_busy_stuck(bool stuck) { busy_stuck_ = stuck; }
    void report_busy_for_reads(int count) { forced_busy_reads_ = count; }  // next status reads say busy
    void set_oscillator_hz(uint64_t hz) { oscillator_hz_ = hz; }
    void set_columns(int columns) { columns_ = columns; }
    // The interface state that a failed power-on reset can leave: 4 bits wide,
    // optionally with the high nibble of a byte already received.
    void start_in_four_bit_mode(bool high_nibble_received);

    // --- what a test looks at ---
    std::string line(int row) const;  // the visible text of row 0 or 1
    bool busy(Time now) const { return busy_stuck_ || now < busy_until_; }
    Time busy_until() const { return busy_until_; }
    uint8_t address_counter() const { return ac_; }
    uint8_t ddram(uint8_t address) const { return ddram_[address & 0x7F]; }
    bool eight_bit() const { return eight_bit_; }
    bool two_lines() const { return two_lines_; }
    bool large_font() const { return large_font_; }
    bool display_on() const { return display_on_; }
    bool cursor_on() const { return cursor_on_; }
    bool blink_on() const { return blink_on_; }
    bool increment() const { return increment_; }
    bool shift_on_write() const { return shift_on_write_; }
    int display_shift() const { return display_shift_; }
    bool driving() const { return driving_; }

    const std::vector<ViolationRecord>& violations() const { return violations_; }
    std::size_t count(Violation kind) const;
    const std::vector<Nibble>& nibbles() const { return nibbles_; }
    const std::vector<Transfer>& transfers() const { return transfers_; }
    void clear_records();

private:
    void enable_rose(Time now);
    void enable_fell(Time now);
    void write_nibble(uint8_t nibble, Time now);
    uint8_t read_nibble(Time now);  // at the rising edge: the nibble to drive
    void read_done(Time now);       // at the falling edge
    void execute(uint8_t byte, bool rs, Time now);
    void instruction(uint8_t byte, Time now);
    void write_data(uint8_t byte);
    void step_address(bool up);
    uint8_t status(Time now);
    Time execution(Time nominal) const;
    void on_drive(Time now);
    void on_release(Time now);
    void release(Time now);
    void violation(Violation kind, Time now);
    uint8_t data_lines(Time now) const;

    Scheduler& scheduler_;
    GpioPort& port_;
    MemberEvent<Hd44780Model, &Hd44780Model::on_drive> drive_event_;
    MemberEvent<Hd44780Model, &Hd44780Model::on_release> release_event_;

    // faults and set-up
    bool absent_ = false;
    bool busy_stuck_ = false;
    int forced_busy_reads_ = 0;
    uint64_t oscillator_hz_ = kNominalOscillatorHz;
    int columns_ = kColumns;

    // bus
    bool rs_ = false, rw_ = false, e_ = false;
    bool pulse_rs_ = false, pulse_rw_ = false;  // RS and R/W as E rose
    Time rose_ = kNever, fell_ = kNever, address_changed_ = kNever, data_changed_ = kNever;
    bool last_pulse_wrote_ = false;
    bool driving_ = false;
    uint8_t drive_nibble_ = 0;

    // interface
    bool eight_bit_ = true;
    bool second_nibble_ = false;  // 4-bit mode: the next transfer is a low nibble
    bool pair_rs_ = false, pair_read_ = false;
    uint8_t high_nibble_ = 0;
    uint8_t read_byte_ = 0;

    // controller
    Time busy_until_ = kPowerOnBusy;
    bool two_lines_ = false, large_font_ = false;
    bool display_on_ = false, cursor_on_ = false, blink_on_ = false;
    bool increment_ = true, shift_on_write_ = false;
    bool cgram_selected_ = false;
    uint8_t ac_ = 0;
    int display_shift_ = 0;  // first visible column of each line
    std::array<uint8_t, 128> ddram_;
    std::array<uint8_t, 64> cgram_{};

    std::vector<ViolationRecord> violations_;
    std::vector<Nibble> nibbles_;
    std::vector<Transfer> transfers_;
};

}  // namespace sim
