// A GPIO port: MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR, AFR.
// A pin's level is resolved from, in order: the port's own output driver
// (output mode, or a peripheral's output in alternate-function mode), an
// external driver (another model), a fast external source computed on demand,
// and the pull resistor. Models watch pins for level changes.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "bus.h"
#include "rcc.h"
#include "sim_time.h"

namespace sim {

class GpioPort;

class PinWatcher {
public:
    virtual ~PinWatcher() = default;
    virtual void pin_changed(GpioPort& port, int pin, bool level, Time now) = 0;
    // A watcher that ignores falling edges lets a pulse on its pin end
    // without an event (GpioPort::drive_pulse).
    virtual bool wants_falling_edges() const { return true; }
};

// A signal too fast to follow edge by edge (the counter's input): its level
// is asked for only when someone looks.
class PinSource {
public:
    virtual ~PinSource() = default;
    virtual bool level_at(Time t) const = 0;
};

class GpioPort : public Device {
public:
    enum Mode : uint32_t { Input = 0, Output = 1, Alternate = 2, Analog = 3 };
    struct Reset {
        uint32_t moder, ospeedr, pupdr;
    };

    GpioPort(Bus& bus, Rcc& rcc, char letter, Reset reset);

    const char* name() const override { return name_; }
    char letter() const { return letter_; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;

    Mode mode(int pin) const { return static_cast<Mode>((moder_ >> (2 * pin)) & 3); }
    unsigned alternate(int pin) const { return (afr_[pin / 8] >> (4 * (pin % 8))) & 0xF; }
    unsigned pull(int pin) const { return (pupdr_ >> (2 * pin)) & 3; }
    bool routed_to(int pin, unsigned af) const { return mode(pin) == Alternate && alternate(pin) == af; }
    bool clocked() const { return clocked_; }

    bool level(int pin, Time now) const;
    bool port_drives(int pin) const { return (port_drive_mask() >> pin) & 1; }  // the port itself drives the pin

    // External drive by another model: 0 or 1, or released with -1.
    void drive(int pin, int level, Time now);
    int external(int pin) const { return external_[pin]; }
    void set_source(int pin, const PinSource* source);
    // A peripheral's output through alternate function `af` (USART TX).
    void drive_alternate(int pin, unsigned af, bool level, Time now);

    void watch(int pin, PinWatcher* watcher)
    {
        watchers_[pin].push_back(watcher);
        sole_watcher_[pin] = watchers_[pin].size() == 1 ? watcher : nullptr;
        watched_mask_ |= 1u << pin;
        if (watcher->wants_falling_edges()) {
            falls_watched_mask_ |= 1u << pin;
        }
        renew_pulse_free();
    }
    // Whether a watcher of the pin wants to hear its falling edges.
    bool falls_watched(int pin) const { return (falls_watched_mask_ >> pin) & 1; }
    // External drive high from now until `until`, then low again, as a
    // function of time: the fall is no event. Only for a pin whose falls
    // nobody watches; otherwise the caller drives the fall at its time.
    void drive_pulse(int pin, Time until, Time now);
    // The synchroniser's hand-over (synchroniser.h): whether drive_pulse
    // would now take its steady case on this pin (pulse_repeats) and tell
    // only `watcher`, as the pin's one watcher, of a rise to 1. Then
    // repeat_pulse does drive_pulse's part but the notification, which the
    // caller owes the watcher: pin_changed(port, pin, true, now).
    bool pulse_rise_reaches_only(int pin, Time now, const PinWatcher* watcher) const
    {
        return pulse_repeats(pin, now) && ((settled_ >> pin) & 1) && sole_watcher_[pin] == watcher;
    }
    void repeat_pulse(int pin, Time until)
    {
        // The pin was low since its last pulse's end and rises now; settled_
        // still holds that pulse's high: a pulse is ended in the drive state
        // only where the port's levels are next resolved.
        external_[pin] = 1;
        external_levels_ |= 1u << pin;
        pulse_end_[pin] = until;
    }
    // Notified after every write that changes the port's configuration.
    void watch_configuration(PinWatcher* watcher) { config_watchers_.push_back(watcher); }

    uint32_t odr() const { return odr_; }
    uint32_t moder() const { return moder_; }
    uint32_t pupdr() const { return pupdr_; }
    uint32_t ospeedr() const { return ospeedr_; }
    // Writes of both the port's output driver and an external driver at once.
    uint64_t contentions() const { return contentions_; }
    uint64_t bsrr_writes() const { return bsrr_writes_; }

private:
    void reconfigure();           // recompute the cached driver masks
    // The pins that neither the port drives in any output state, nor a fast
    // source, nor a watcher of falls: renewed wherever those masks change
    // (reconfigure, set_source, watch).
    void renew_pulse_free() { pulse_free_mask_ = ~(output_mask_ | alt_driven_mask_ | source_mask_ | falls_watched_mask_); }
    // The pins the port's own drivers hold: push-pull outputs, open-drain
    // outputs at 0, and alternate functions whose peripheral drives the pin.
    uint32_t port_drive_mask() const
    {
        const uint32_t open_drain_released = output_mask_ & otyper_ & odr_;
        return (output_mask_ & ~open_drain_released) | alt_driven_mask_;
    }
    // Levels of the pins without a fast source. Inline: every BSRR write and
    // external drive asks for it.
    uint32_t resolved() const
    {
        const uint32_t port_drive = port_drive_mask();
        const uint32_t port_level = (output_mask_ & odr_) | (alt_driven_mask_ & alt_levels_);
        const uint32_t levels = (port_drive & port_level) | (~port_drive & external_mask_ & external_levels_) |
                                (~port_drive & ~external_mask_ & pullup_mask_);
        return levels & 0xFFFF & ~source_mask_;
    }
    // Pulses whose end has come are low from then on: that fall is nobody's
    // event (drive_pulse).
    void end_pulses(Time now)
    {
        if (__builtin_expect(pulse_mask_ != 0, 0)) {
            end_pulses_due(now);
        }
    }
    void end_pulses_due(Time now);
    // The pin's own last pulse has ended and nothing else pulses (a strobe
    // line, pulse after pulse): the next pulse changes no other pin's level.
    bool pulse_repeats(int pin, Time now) const
    {
        const uint32_t bit = 1u << pin;
        // pulse_free_mask_ settles a strobe line without the driver masks;
        // an output pin still counts where its open drain is released.
        return pulse_mask_ == bit && now >= pulse_end_[pin] &&
               ((pulse_free_mask_ & bit) || !((port_drive_mask() | source_mask_ | falls_watched_mask_) & bit));
    }
    // Recompute levels, notify watchers of changes. Inline up to the
    // notification: most writes change no pin that anybody watches.
    void settle(Time now)
    {
        end_pulses(now);
        const uint32_t levels = resolved();
        const uint32_t changed = levels ^ settled_;
        settled_ = levels;
        if (changed & watched_mask_) {
            notify(changed & watched_mask_, levels, now);
        }
    }
    // Mostly one pin changes, and one model watches it: that is one call.
    void notify(uint32_t changed, uint32_t levels, Time now)
    {
        if ((changed & (changed - 1)) == 0) {
            const int pin = __builtin_ctz(changed);
            if (PinWatcher* w = sole_watcher_[pin]) {
                w->pin_changed(*this, pin, (levels >> pin) & 1, now);
                return;
            }
        }
        notify_each(changed, levels, now);
    }
    void notify_each(uint32_t changed, uint32_t levels, Time now);
    // The general paths of write() and drive_pulse(), out of line so that
    // their short paths need no stack frame.
    __attribute__((noinline)) void settle_out_of_line(Time now);
    __attribute__((noinline)) void write_register(uint32_t offset, uint32_t value, unsigned size, Time now);
    __attribute__((noinline)) void start_pulse(int pin, Time until, Time now);
    [[noreturn]] __attribute__((noinline, cold)) void not_a_word(uint32_t offset) const;

    // The port's enable bit in the RCC, looked at on every access: the
    // RCC keeps it (Rcc::mirror_enable).
    bool clocked_ = false;
    char letter_;
    char name_[8];
    uint32_t moder_, otyper_ = 0, ospeedr_, pupdr_, odr_ = 0, lckr_ = 0;
    std::array<uint32_t, 2> afr_{};
    std::array<int, 16> external_;
    std::array<const PinSource*, 16> sources_{};
    std::array<int, 16> alt_af_;
    std::array<bool, 16> alt_level_{};
    // Cached masks, one bit per pin.
    uint32_t output_mask_ = 0, alt_driven_mask_ = 0, alt_levels_ = 0, pullup_mask_ = 0;
    uint32_t external_mask_ = 0, external_levels_ = 0, source_mask_ = 0;
    // All but the push-pull outputs without a fast source: a BSRR write
    // that flips none of these changes only the flipped pins' levels. Kept
    // as the complement, the test BSRR's every write makes.
    uint32_t not_push_pull_mask_ = ~0u;
    uint32_t settled_ = 0;  // last resolved levels of the pins without a fast source
    uint32_t watched_mask_ = 0;  // pins with a watcher
    uint32_t falls_watched_mask_ = 0;  // pins with a watcher of falling edges
    uint32_t pulse_free_mask_ = 0;     // renew_pulse_free()
    // Pulses driven by drive_pulse not yet ended in the drive state, and
    // their ends: ended where the levels are next resolved, and seen as
    // ended by level() from their end on.
    uint32_t pulse_mask_ = 0;
    std::array<Time, 16> pulse_end_{};
    std::array<std::vector<PinWatcher*>, 16> watchers_;
    std::array<PinWatcher*, 16> sole_watcher_{};  // the pin's watcher if it has exactly one
    std::vector<PinWatcher*> config_watchers_;
    uint64_t contentions_ = 0;
    uint64_t bsrr_writes_ = 0;
};

}  // namespace sim
