/*
 * Models a GPIO port whose pin levels follow from its registers, peripherals' alternate outputs,
 * levels driven from outside, sources and pulls. Register writes and drives update that state and
 * then settled_, the levels as last worked out, and watchers hear of changed pins. Masks derived
 * from the configuration let the frequent cases, BSRR writes and repeated pulses, skip the full
 * working out, so they have to be renewed whenever the configuration changes. A pulse's end is no
 * event: it is judged from the time on a read and folded into the state later.
 */
#include "gpio.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace sim {

namespace {
constexpr uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14,
                   BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24;
}

GpioPort::GpioPort(Bus& bus, Rcc& rcc, char letter, Reset reset)
    : letter_(letter), moder_(reset.moder), ospeedr_(reset.ospeedr), pupdr_(reset.pupdr)
{
    rcc.mirror_enable(RccEnable::AHB4, static_cast<unsigned>(letter - 'A'), &clocked_);
    std::snprintf(name_, sizeof name_, "GPIO%c", letter);
    // -1 stands for a pin not driven from outside, and below for one that no peripheral has driven
    // yet.
    external_.fill(-1);
    alt_af_.fill(-1);
    // Ports lie 0x400 apart: letter C gives enable bit 2 and base 0x58020800.
    bus.map(0x58020000u + 0x400u * static_cast<uint32_t>(letter - 'A'), 0x400, this);
    reconfigure();
    settled_ = resolved();
}

// Rebuilds the masks from the registers, and must run after each change to the mode, output type,
// pull, alternate function or alt_af_. A peripheral drives its pin only while the function it last
// drove with is the one selected: a pin driven as function 2 but set to 5 is left out.
void GpioPort::reconfigure()
{
    output_mask_ = alt_driven_mask_ = pullup_mask_ = 0;
    for (int pin = 0; pin < 16; ++pin) {
        const uint32_t bit = 1u << pin;
        if (mode(pin) == Output) output_mask_ |= bit;
        if (mode(pin) == Alternate && alt_af_[pin] >= 0 && static_cast<unsigned>(alt_af_[pin]) == alternate(pin))
            alt_driven_mask_ |= bit;
        if (pull(pin) == 1) pullup_mask_ |= bit;
    }
    not_push_pull_mask_ = ~(output_mask_ & ~otyper_ & ~source_mask_);
    renew_pulse_free();
}

void GpioPort::set_source(int pin, const PinSource* source)
{
    sources_[pin] = source;
    if (source) {
        source_mask_ |= 1u << pin;
    } else {
        source_mask_ &= ~(1u << pin);
    }
    not_push_pull_mask_ = ~(output_mask_ & ~otyper_ & ~source_mask_);
    renew_pulse_free();
}

// The first driver found decides: the port itself, then an outside level, a source, the pull. The
// end of a pulse is exclusive: one until 140 is high at 139 and low at 140, even before
// end_pulses_due has cleared it.
bool GpioPort::level(int pin, Time now) const
{
    if (port_drives(pin)) {
        return mode(pin) == Output ? ((odr_ >> pin) & 1) : alt_level_[pin];
    }
    if (external_[pin] >= 0) {
        if (((pulse_mask_ >> pin) & 1) && now >= pulse_end_[pin]) {
            return false;  // the pulse has ended
        }
        return external_[pin] != 0;
    }
    if (sources_[pin] != nullptr) {
        return sources_[pin]->level_at(now);
    }
    return pull(pin) == 1;  // pull-up reads 1; pull-down and a floating pin read 0
}

uint32_t GpioPort::read(uint32_t offset, unsigned size, Time now)
{
    if (__builtin_expect(size != 4, 0)) {
        not_a_word(offset);
    }
    if (!clocked()) {
        return 0;  // an unclocked port reads as zero
    }
    switch (offset) {
    case MODER: return moder_;
    case OTYPER: return otyper_;
    case OSPEEDR: return ospeedr_;
    case PUPDR: return pupdr_;
    // Worked out afresh for this time rather than taken from settled_, which may still hold a
    // pulse that has ended. Analog pins read 0.
    case IDR: {
        uint32_t v = 0;
        for (int pin = 0; pin < 16; ++pin) {
            if (mode(pin) != Analog && level(pin, now)) {
                v |= 1u << pin;
            }
        }
        return v;
    }
    case ODR: return odr_;
    case BSRR: return 0;
    case LCKR: return lckr_;
    case AFRL: return afr_[0];
    case AFRH: return afr_[1];
    default: return 0;
    }
}

void GpioPort::not_a_word(uint32_t offset) const
{
    throw BusFault(std::string(name_) + ": only word accesses are modelled", offset);
}

void GpioPort::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (__builtin_expect(size == 4 && offset == BSRR, 1) && clocked()) {
        // The firmware's way to drive a pin, ahead of everything else.
        ++bsrr_writes_;
        // With ODR 0x0001, writing 0x00030002 gives 0x0002: pin 0 is reset, pin 1 set, and both
        // count as flipped.
        const uint32_t odr = (odr_ & ~(value >> 16)) | (value & 0xFFFF);  // a set bit wins over the reset bit
        const uint32_t flipped = odr ^ odr_;
        odr_ = odr;
        // Push-pull outputs read as their ODR bit: when only such pins flip,
        // they are the only levels that change, and the rest is as settled.
        if (__builtin_expect((flipped & not_push_pull_mask_) != 0, 0)) {
            settle_out_of_line(now);
            return;
        }
        // These pins' settled bits equalled their old ODR bits, so flipping them gives the new
        // levels.
        settled_ ^= flipped;
        if (flipped & watched_mask_) {
            notify(flipped & watched_mask_, settled_, now);
        }
        return;
    }
    write_register(offset, value, size, now);
}

void GpioPort::settle_out_of_line(Time now) { settle(now); }

// Every register but BSRR, and a write that is no word.
void GpioPort::write_register(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (__builtin_expect(size != 4, 0)) {
        not_a_word(offset);
    }
    if (!clocked()) {
        return;  // writes to an unclocked port are lost
    }
    bool config = false;
    switch (offset) {
    case MODER: moder_ = value; config = true; break;
    case OTYPER: otyper_ = value & 0xFFFF; config = true; break;
    case OSPEEDR: ospeedr_ = value; break;
    case PUPDR: pupdr_ = value; config = true; break;
    case ODR: odr_ = value & 0xFFFF; break;
    case LCKR: lckr_ = value; break;
    case AFRL: afr_[0] = value; config = true; break;
    case AFRH: afr_[1] = value; config = true; break;
    default: break;
    }
    // The masks must match the new registers before the levels are settled, and the configuration
    // watchers come last, so that they find the port up to date. Their pin of -1 says that the
    // call is about no single pin.
    if (config) {
        reconfigure();
    }
    settle(now);
    if (config) {
        for (PinWatcher* w : config_watchers_) {
            w->pin_changed(*this, -1, false, now);
        }
    }
}

// Each turn clears the lowest set bit, so a mask of 0x50 visits pins 4 and 6. An ended pulse
// leaves its pin driven low from outside, not released, and only that pin's settled bit is
// renewed.
void GpioPort::end_pulses_due(Time now)
{
    for (uint32_t bits = pulse_mask_; bits != 0; bits &= bits - 1) {
        const int pin = __builtin_ctz(bits);
        if (now >= pulse_end_[pin]) {
            pulse_mask_ &= ~(1u << pin);
            // As drive(pin, 0) would have done at the pulse's end; nobody
            // watches that edge, so nobody is told.
            external_[pin] = 0;
            external_levels_ &= ~(1u << pin);
            if (port_drives(pin)) {
                ++contentions_;
            }
            settled_ = (settled_ & ~(1u << pin)) | (resolved() & (1u << pin));
        }
    }
}

void GpioPort::drive_pulse(int pin, Time until, Time now)
{
    const uint32_t bit = 1u << pin;
    if (__builtin_expect(pulse_repeats(pin, now), 1)) {
        repeat_pulse(pin, until);
        if (watched_mask_ & bit) {
            notify(bit, settled_, now);
        }
        return;
    }
    start_pulse(pin, until, now);
}

void GpioPort::start_pulse(int pin, Time until, Time now)
{
    if (falls_watched(pin)) {
        throw std::logic_error(std::string(name_) + ": a pulse on a pin whose falling edges are watched");
    }
    // drive clears the pin's pulse bit, so the bit and the end time can only be set after it.
    drive(pin, 1, now);
    pulse_mask_ |= 1u << pin;
    pulse_end_[pin] = until;
}

// A negative level releases the pin. Pulses already due are ended first, while their state still
// stands. Driving a pin that the port drives too counts as a contention even if both levels agree.
void GpioPort::drive(int pin, int level, Time now)
{
    end_pulses(now);
    pulse_mask_ &= ~(1u << pin);  // a drive replaces a pulse
    external_[pin] = level;
    const uint32_t bit = 1u << pin;
    external_mask_ = level >= 0 ? external_mask_ | bit : external_mask_ & ~bit;
    external_levels_ = level > 0 ? external_levels_ | bit : external_levels_ & ~bit;
    if (level >= 0 && port_drives(pin)) {
        ++contentions_;
    }
    settle(now);
}

// The level is kept even while the pin is not set to this function, so it shows once the registers
// select it. Only a change of function needs new masks.
void GpioPort::drive_alternate(int pin, unsigned af, bool level, Time now)
{
    const bool reroute = alt_af_[pin] != static_cast<int>(af);
    alt_af_[pin] = static_cast<int>(af);
    alt_level_[pin] = level;
    alt_levels_ = level ? alt_levels_ | (1u << pin) : alt_levels_ & ~(1u << pin);
    if (reroute) {
        reconfigure();
    }
    settle(now);
}

// Pins are told in rising order, with the levels passed in: changed 0x50 and levels 0x40 report
// pin 4 low, then pin 6 high, whatever a watcher does to the port meanwhile.
void GpioPort::notify_each(uint32_t changed, uint32_t levels, Time now)
{
    for (uint32_t bits = changed; bits != 0; bits &= bits - 1) {
        const int pin = __builtin_ctz(bits);
        for (PinWatcher* w : watchers_[pin]) {
            w->pin_changed(*this, pin, (levels >> pin) & 1, now);
        }
    }
}

}  // namespace sim
