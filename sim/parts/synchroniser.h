// The sampling synchroniser between PC0 and PE6/PB8: after the request on PC0
// rises it gives one rising strobe edge that reaches both timer inputs at the
// same instant. "Aligned" puts the edge at the next input edge plus a fixed
// delay; "free" after a fixed delay from the request. It re-arms when PC0 falls.
#pragma once
#include <cstdint>

#include "gpio.h"
#include "input_signal.h"
#include "scheduler.h"
#include "timer.h"

namespace sim {

class Synchroniser : public PinWatcher {
public:
    enum class Mode { Aligned, Free };
    struct Params {
        Mode mode = Mode::Aligned;
        // Input edge to strobe edge: more than two ticks of the slowest timer
        // clock (32 MHz, without the crystal), so that the edge the strobe
        // follows is counted before the strobe latches the count.
        Time aligned_delay = 70 * kNs;
        Time free_delay = 20 * kNs;     // request to strobe edge
        Time pulse = 40 * kNs;          // strobe high time
        double jitter = 0.0;            // rms jitter of the strobe edge, seconds
        uint64_t seed = 7;
        bool connected = true;          // false: no strobe ever comes
    };

    Synchroniser(Scheduler& scheduler, GpioPort& request_port, int request_pin, const InputSignal& signal,
                 GpioPort& strobe_port_a, int strobe_pin_a, GpioPort& strobe_port_b, int strobe_pin_b);

    void set(const Params& params)
    {
        p_ = params;
        steady_aligned_ = p_.jitter <= 0.0 && p_.mode == Mode::Aligned;
    }
    const Params& params() const { return p_; }

    void pin_changed(GpioPort& port, int pin, bool level, Time now) override;

    // The timers whose inputs the strobe pins are (the board's wiring). At
    // each strobe where each pin's pulse repeats and its timer is its one
    // watcher, the rise goes to both timers in one call, without the ports'
    // notification; elsewhere (another watcher, a first pulse) the ports tell
    // their watchers. clear_hand_over(): always the ports' way.
    void hand_strobes_to(Timer& timer_a, Timer& timer_b);
    void clear_hand_over()
    {
        timer_a_ = timer_b_ = nullptr;
        watcher_a_ = watcher_b_ = nullptr;
    }

    uint64_t requests() const { return requests_; }
    uint64_t strobes() const { return strobes_; }
    uint64_t handed_over() const { return handed_over_; }  // strobes that went to the timers in one call

private:
    // A rise of the request while armed: out of line, so that the fall,
    // which only re-arms, needs no stack frame.
    __attribute__((noinline)) void rise(Time now);
    // A rise that rise()'s steady aligned case does not settle: out of line,
    // so that neither needs its stack frame.
    __attribute__((noinline)) void request(Time now);
    // on_strobe's hand-over, with the strobe's end event cancelled first
    // where it is still pending: out of line, so that on_strobe makes no
    // call but its last and needs no saved registers.
    __attribute__((noinline)) void hand_over_ending(Time now, Time end);
    void hand_over(Time now, Time end);
    void on_strobe(Time now);
    // The strobe's rise and end driven on the ports, which tell the pins'
    // watchers: out of line, so that the hand-over needs no stack frame.
    __attribute__((noinline)) void strobe_through_ports(Time now, Time end);
    void on_strobe_end(Time now);

    Scheduler& scheduler_;
    const InputSignal& signal_;
    GpioPort& port_a_;
    int pin_a_;
    GpioPort& port_b_;
    int pin_b_;
    Params p_;
    bool steady_aligned_ = true;  // no jitter, aligned: the request's case in pin_changed; renewed by set()
    Timer* timer_a_ = nullptr;  // the strobe pins' timers, or none
    Timer* timer_b_ = nullptr;
    const PinWatcher* watcher_a_ = nullptr;  // the same as the pins' watchers
    const PinWatcher* watcher_b_ = nullptr;
    unsigned inputs_a_ = 0, inputs_b_ = 0;  // which of their inputs the pins are
    bool armed_ = true;
    uint64_t requests_ = 0;
    uint64_t strobes_ = 0;
    uint64_t handed_over_ = 0;
    MemberEvent<Synchroniser, &Synchroniser::on_strobe> strobe_;
    MemberEvent<Synchroniser, &Synchroniser::on_strobe_end> strobe_end_;
};

}  // namespace sim
