// Test helpers for the display bus on port D: a driver that works the pins
// directly (as the microcontroller would, with chosen timing) and a recorder of
// every level change the port shows.
#pragma once
#include <cstdint>
#include <vector>

#include "board.h"

namespace lcd_test {

constexpr int kRs = sim::Hd44780Model::kRs, kRw = sim::Hd44780Model::kRw, kE = sim::Hd44780Model::kE,
              kD4 = sim::Hd44780Model::kD4;

// Drives RS, R/W, E and D4..D7 from outside the port (the port itself stays
// in its reset state) and advances virtual time between the steps.
class PinBus {
public:
    explicit PinBus(sim::Board& board) : board_(board) {}

    sim::Time step = 1 * sim::kUs;  // set-up and hold around each pulse
    sim::Time high = 1 * sim::kUs;  // E high

    void set(int pin, int level) { board_.gpio_d.drive(pin, level, board_.now()); }
    void wait(sim::Time t) { board_.run_for(t); }
    void data(uint8_t nibble)
    {
        for (int bit = 0; bit < 4; ++bit) {
            set(kD4 + bit, (nibble >> bit) & 1);
        }
    }
    void release_data()
    {
        for (int bit = 0; bit < 4; ++bit) {
            set(kD4 + bit, -1);
        }
    }
    uint8_t sample() const
    {
        uint8_t n = 0;
        for (int bit = 0; bit < 4; ++bit) {
            n |= static_cast<uint8_t>(board_.gpio_d.level(kD4 + bit, board_.now()) << bit);
        }
        return n;
    }
    void pulse()
    {
        wait(step);
        set(kE, 1);
        wait(high);
        set(kE, 0);
        wait(step);
    }
    void write_nibble(bool rs, uint8_t nibble)
    {
        set(kRs, rs);
        set(kRw, 0);
        data(nibble);
        pulse();
    }
    void write_byte(bool rs, uint8_t byte)
    {
        write_nibble(rs, byte >> 4);
        write_nibble(rs, byte & 0x0F);
    }
    uint8_t read_nibble()
    {
        wait(step);
        set(kE, 1);
        wait(high);
        const uint8_t n = sample();
        set(kE, 0);
        wait(step);
        return n;
    }
    uint8_t read_byte(bool rs)
    {
        release_data();
        set(kRs, rs);
        set(kRw, 1);
        const uint8_t hi = read_nibble();
        const uint8_t lo = read_nibble();
        set(kRw, 0);
        wait(step);
        return static_cast<uint8_t>(hi << 4 | lo);
    }
    // Waits on the busy flag, then writes a byte in 4-bit mode.
    void command(uint8_t byte, bool rs = false)
    {
        while (read_byte(false) & 0x80) {
        }
        write_byte(rs, byte);
    }
    // Reset by instruction into 4-bit mode, then function set 0x28.
    void wake_up()
    {
        for (uint8_t nibble : {3, 3, 3, 2}) {
            write_nibble(false, nibble);
            wait(5 * sim::kMs);
        }
        command(0x28);
    }

private:
    sim::Board& board_;
};

class PinRecorder : public sim::PinWatcher {
public:
    struct Change {
        sim::Time when;
        int pin;
        bool level;
    };
    explicit PinRecorder(sim::GpioPort& port)
    {
        for (int pin = 0; pin < 16; ++pin) {
            port.watch(pin, this);
        }
    }
    void pin_changed(sim::GpioPort&, int pin, bool level, sim::Time now) override
    {
        changes.push_back({now, pin, level});
    }
    std::vector<Change> changes;
};

}  // namespace lcd_test
