// The device's timers as the firmware uses them: TIM6, TIM7 and TIM13 (basic
// up-counting with an update interrupt) and TIM15, TIM16 (additionally
// external clock mode 1 from TI1 and input capture on TI1/TI2).
//
// The counter follows virtual time: its value is computed from a reference
// point and the steps since then (kernel-clock ticks, or detected TI1 edges),
// and only the next update (overflow) is an event. PSC is preloaded until that
// update, ARR too when ARPE is set. Flags are cleared by writing 0; reading a
// capture register clears its capture flag.
#pragma once
#include <cstdint>

#include "bus.h"
#include "gpio.h"
#include "input_signal.h"
#include "nvic.h"
#include "rcc.h"
#include "scheduler.h"

namespace sim {

class Timer : public Device, public ClockListener, public PinWatcher {
public:
    enum class Kernel { Apb1, Apb2 };
    struct Input {
        GpioPort* port = nullptr;
        int pin = -1;
        unsigned af = 0;
    };
    struct Config {
        const char* name;
        uint32_t base;
        int irq;                 // -1: no interrupt line
        Kernel kernel;
        RccEnable enable_reg;
        unsigned enable_bit;
        unsigned channels = 0;   // capture channels (0, 1 or 2)
        bool slave_mode = false; // external clock mode 1 from TI1
        Input ti1, ti2;          // strobe or clock inputs
    };

    Timer(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc, Config config);

    // The fast source behind TI1 in external clock mode (the input signal).
    void set_ti1_source(const InputSignal* signal)
    {
        ti1_signal_ = signal;
        decode_ti1_counted();
    }

    const char* name() const override { return config_.name; }
    uint32_t read(uint32_t offset, unsigned size, Time now) override;
    bool steady_read(uint32_t offset, unsigned size) const override;
    void write(uint32_t offset, uint32_t value, unsigned size, Time now) override;
    void clocks_changed(Time now) override;
    void pin_changed(GpioPort& port, int pin, bool level, Time now) override;
    bool wants_falling_edges() const override { return false; }  // captures on rising edges only

    // The synchroniser's strobe handed over without the port's notification
    // (synchroniser.h). inputs_on: which inputs a pin is (bit 0 TI1, bit 1
    // TI2), asked once at the wiring. capture_strobe: a rise at `now` on
    // such a pin of `a` and one of `b`, the same as a.pin_changed(.., true,
    // now) and then b's; where both count by one kernel clock past their
    // references, the ticks up to the edge are worked out once for both.
    unsigned inputs_on(const GpioPort& port, int pin) const;
    static void capture_strobe(Timer& a, unsigned inputs_a, Timer& b, unsigned inputs_b, Time now);

    // Test access: a latched value with its flag, or status flags, as the
    // hardware would have left them.
    void inject_capture(unsigned channel, uint32_t value);
    void inject_flags(uint32_t flags);

    uint32_t counter(Time now) const;
    uint32_t sr() const { return sr_; }
    uint32_t psc() const { return psc_; }
    uint32_t arr() const { return arr_; }
    uint64_t kernel_hz() const { return hz_; }
    uint64_t updates() const { return updates_; }
    uint64_t captures(unsigned channel) const { return captures_[channel]; }
    bool counting() const { return running_; }

private:
    bool clocked() const { return clocked_; }
    bool external_clock() const { return external_clock_; }  // counting TI1's edges, decoded from SMCR
    bool decode_external_clock() const;
    void decode_ti1_counted();
    uint64_t current_hz() const;
    uint64_t steps_until(Time t) const;   // counting steps in (0, t]
    // Counting steps by kernel tick k. Inline: each capture asks it.
    __attribute__((always_inline)) inline uint64_t steps_by_tick(uint64_t k) const;
    uint32_t counter_after(uint64_t steps) const;  // the count once `steps` steps are done (running)
    Time time_of_step(uint64_t s) const;  // when step s happens (with a noisy input: at most kNoiseReach ahead)
    static constexpr uint64_t kNoiseReach = 30;  // seconds
    void set_reference(Time now);         // new reference at now, same value; the update as it was
    void rebase(Time now);                // the same, and the update scheduled from it
    void schedule_update();
    void on_update(Time now);
    // update_step_ moved on by period; the time of its tick. For on_update
    // where its run does not simply go on (after a write, a new clock, a
    // rebase); a new period or clock out of line.
    inline Time tick_after_period(uint64_t period);
    __attribute__((noinline)) void start_run(uint64_t period);
    void update_event(Time now, bool from_overflow);
    inline uint32_t captured(Time now) const;             // the count an edge at now latches
    inline void latch(unsigned channel, uint32_t value);  // into CCRx, with its flags; the line is the caller's
    inline void capture(uint32_t channels, uint32_t value);  // one edge's count into these channels, then the line
    // What the strobe's path reads instead of working it out again at every
    // strobe (capture_strobe): the channels a rising edge on inputs i
    // captures while the counter runs, and the count after s steps without
    // a prescaler, count_origin_ + s wrapped past count_top_. Renewed by
    // renew_strobe_path() wherever their inputs change: the counting
    // reference and running_ (set_reference), the reference and the active
    // ARR and PSC at an update (on_update, in place) or a write
    // (write_register), the captures an edge takes (decode_edge_captures).
    void renew_strobe_path()
    {
        for (unsigned i = 0; i < 4; ++i) {
            strobe_channels_[i] =
                running_ ? ((i & 1u) ? edge_captures_[0] : 0) | ((i & 2u) ? edge_captures_[1] : 0) : 0;
        }
        renew_strobe_count();
    }
    // Its count alone, where neither running_ nor the captures change (an update).
    void renew_strobe_count()
    {
        count_origin_ = uint64_t(base_count_) + base_prescale_ - base_steps_;
        count_top_ = arr_active_ >= base_count_ ? arr_active_ : 0xFFFF;
    }
    // capture_strobe's own path: the count an edge latches after kernel
    // tick k (captures_by_ticks), where that needs neither a prescaler nor
    // a count of the input's edges off its steady case; false elsewhere.
    inline bool strobe_count(uint64_t k, uint32_t& count) const;
    // capture_strobe with these channels, every case.
    __attribute__((noinline)) static void capture_strobe_in_general(Timer& a, uint32_t channels_a, Timer& b,
                                                                    uint32_t channels_b, Time now);
    // counter_after(steps) from what renew_strobe_path() kept.
    uint32_t strobe_count_after(uint64_t steps) const
    {
        if (__builtin_expect(psc_active_ != 0, 0)) {
            return counter_after(steps);
        }
        uint64_t c = count_origin_ + steps;
        if (c > count_top_) {
            c -= count_top_ + 1;  // an overflow whose event has not fired yet
        }
        return static_cast<uint32_t>(c & 0xFFFF);
    }
    // captured()'s own case, where the count before the edge's tick needs
    // only the ticks up to now - 1 ps.
    bool captures_by_ticks(Time now) const { return hz_ != 0 && running_ && now > base_time_; }
    // The count an edge at `now` latches, before the counting reference or
    // with the counter stopped: out of line, the strobe's path needs none of it.
    __attribute__((noinline)) uint32_t captured_in_general(Time now) const;
    void update_line()
    {
        // Only a change is news to the NVIC: it keeps the level of the line,
        // which nobody else drives.
        const bool level = (sr_ & line_flags_) != 0;
        if (level != line_ && config_.irq >= 0) {
            line_ = level;
            nvic_.set_line(config_.irq, level);
        }
    }
    void decode_capturing();
    void decode_edge_captures();
    [[noreturn]] __attribute__((noinline, cold)) void not_a_word(uint32_t offset) const;
    // Every register access but the status register's, out of line so that
    // the handlers' reads and writes of SR need no stack frame.
    __attribute__((noinline)) uint32_t read_register(uint32_t offset, unsigned size, Time now);
    // CCR1 or CCR2 (channel 1 or 2): the latched count, clearing its flag.
    __attribute__((noinline)) uint32_t read_capture(unsigned channel);
    __attribute__((noinline)) void write_register(uint32_t offset, uint32_t value, unsigned size, Time now);

    Scheduler& scheduler_;
    Nvic& nvic_;
    Rcc& rcc_;
    Config config_;
    // The timer's enable bit in the RCC, looked at on every access: the
    // RCC keeps it (Rcc::mirror_enable).
    bool clocked_ = false;
    const InputSignal* ti1_signal_ = nullptr;
    bool line_ = false;  // the interrupt line's level: this timer alone drives it
    uint32_t line_flags_ = 0;  // the flags whose interrupt DIER enables (its low byte), kept at DIER's write

    uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccmr1_ = 0, ccmr2_ = 0, ccer_ = 0;
    uint32_t psc_ = 0, arr_ = 0xFFFF, rcr_ = 0, bdtr_ = 0, tisel_ = 0;
    uint32_t ccr_[4] = {0, 0, 0, 0};
    bool external_clock_ = false;
    // External clock mode with TI1 routed and sampled on rising edges: the
    // input's edges are the steps. Decoded where SMCR, CCER, the source or the
    // port's configuration change, not at every count.
    bool ti1_counted_ = false;
    uint32_t capturing_ = 0;  // bit x: channel x captures TIx on its rising edges
    uint32_t edge_captures_[2] = {0, 0};  // the channels a rising edge of TI1, TI2's pin captures
    uint32_t psc_active_ = 0, arr_active_ = 0xFFFF;
    uint32_t strobe_channels_[4] = {0, 0, 0, 0};  // renew_strobe_path()
    uint64_t count_origin_ = 0, count_top_ = 0xFFFF;

    // Counting reference: at base_time_ the counter held base_count_ and the
    // prescaler counter base_prescale_; base_steps_ = steps_until(base_time_).
    bool running_ = false;
    uint64_t hz_ = 0;
    TickClock clock_;  // of hz_
    uint64_t strobe_mhz_ = 0;  // hz_ in whole megahertz, else 0: capture_strobe's tick count, set with clock_
    Time base_time_ = 0;
    uint64_t base_steps_ = 0;
    uint32_t base_count_ = 0;
    uint32_t base_prescale_ = 0;
    uint64_t update_step_ = 0;  // the step at which the next update comes
    // The last tick whose time tick_after_period worked out, and the period
    // and clock it goes on by: run_ps_ their whole picoseconds, or 0.
    // known_step_ only where run_ps_ is not 0, and cleared by every
    // register write and a new clock (on_update's steady case).
    uint64_t known_step_ = UINT64_MAX;
    Time known_time_ = 0;
    uint64_t run_period_ = 0, run_hz_ = 0;
    Time run_ps_ = 0;
    Time known_limit_ = kNever - 1;  // the last known_time_ that run_ps_ can follow

    uint64_t updates_ = 0;
    uint64_t captures_[3] = {0, 0, 0};
    MemberEvent<Timer, &Timer::on_update> update_;
};

}  // namespace sim
