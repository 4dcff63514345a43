#include "synchroniser.h"

#include <cmath>

#include "extended_picoseconds.h"
#include "long_double_steps.h"
#include "normal_deviate.h"

namespace sim {

namespace {
// std::llround for a time in picoseconds, without the library call and
// without switching the FPU's rounding mode: rounded to nearest-even in the
// current mode, then a tie (an exact half, which the difference shows
// exactly below 2^62) is moved away from zero.
Time round_time(long double at)
{
    if (!(at >= 0.0L && at < 4611686018427387904.0L)) {
        return static_cast<Time>(std::llround(at));
    }
    Time whole = static_cast<Time>(nearest_integer(at));
    if (at - static_cast<long double>(whole) == 0.5L) {
        ++whole;
    }
    return whole;
}
}  // namespace

Synchroniser::Synchroniser(Scheduler& scheduler, GpioPort& request_port, int request_pin, const InputSignal& signal,
                           GpioPort& strobe_port_a, int strobe_pin_a, GpioPort& strobe_port_b, int strobe_pin_b)
    : scheduler_(scheduler), signal_(signal), port_a_(strobe_port_a), pin_a_(strobe_pin_a),
      port_b_(strobe_port_b), pin_b_(strobe_pin_b), strobe_(scheduler, this), strobe_end_(scheduler, this)
{
    request_port.watch(request_pin, this);
    port_a_.drive(pin_a_, 0, 0);
    port_b_.drive(pin_b_, 0, 0);
}

void Synchroniser::hand_strobes_to(Timer& timer_a, Timer& timer_b)
{
    if (&port_a_ == &port_b_) {
        // Two pulses on one port never repeat alone (pulse_repeats), and
        // two on one pin are not one edge: the ports' way.
        clear_hand_over();
        return;
    }
    timer_a_ = &timer_a;
    timer_b_ = &timer_b;
    watcher_a_ = &timer_a;
    watcher_b_ = &timer_b;
    inputs_a_ = timer_a.inputs_on(port_a_, pin_a_);
    inputs_b_ = timer_b.inputs_on(port_b_, pin_b_);
}

void Synchroniser::pin_changed(GpioPort&, int, bool level, Time now)
{
    if (!level) {
        armed_ = true;
        return;
    }
    if (!armed_ || !p_.connected || strobe_.pending()) {
        return;
    }
    rise(now);
}

void Synchroniser::rise(Time now)
{
    armed_ = false;
    ++requests_;
    // The steady aligned case in integers and doubles, with the long double
    // path's result where it is certain (input_signal.h): the strobe's path
    // at every request, here; every other case in request().
    Time when;
    if (steady_aligned_ && signal_.next_edge_picoseconds_certain(now, p_.aligned_delay, when)) {
        strobe_.schedule(when < now ? now : when);
        return;
    }
    request(now);
}

void Synchroniser::request(Time now)
{
    if (p_.jitter <= 0.0) {
        // The other steady cases, as certain as the one in pin_changed
        // (extended_picoseconds.h).
        if (p_.mode == Mode::Free) {
            if (now < (1ULL << 62) && p_.free_delay < (1ULL << 62) - now) {
                strobe_.schedule(now + p_.free_delay);  // a whole picosecond: no rounding
                return;
            }
        } else {
            double edge;
            Time when;
            if (signal_.next_edge_after_certain(now, edge) && extended_picoseconds(edge, p_.aligned_delay, when)) {
                strobe_.schedule(when < now ? now : when);
                return;
            }
        }
    }
    long double at;
    const long double t = static_cast<long double>(now) / static_cast<long double>(kS);
    if (p_.mode == Mode::Aligned) {
        Time when;
        if (p_.jitter <= 0.0 && signal_.offset_edge_picoseconds(t, p_.aligned_delay, when)) {
            strobe_.schedule(when < now ? now : when);  // a crystal that is off: the edge without its search
            return;
        }
        const long double edge = signal_.next_edge_after(t);
        if (!std::isfinite(edge)) {
            return;  // no input edge will ever come
        }
        at = edge * static_cast<long double>(kS) + static_cast<long double>(p_.aligned_delay);
    } else {
        at = static_cast<long double>(now + p_.free_delay);
    }
    if (p_.jitter > 0.0) {
        // Independent per strobe, reproducible from the strobe's number.
        uint64_t x = (requests_ + p_.seed) * 0x9E3779B97F4A7C15ULL;
        x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ULL;
        const uint64_t y = (x ^ (x >> 29)) * 0x94D049BB133111EBULL;
        at += static_cast<long double>(normal_deviate(x, y)) * p_.jitter * static_cast<long double>(kS);
    }
    const Time when = at <= static_cast<long double>(now) ? now : round_time(at);
    strobe_.schedule(when);
}

void Synchroniser::on_strobe(Time now)
{
    ++strobes_;
    const Time end = now + p_.pulse;
    if (watcher_a_ != nullptr && port_a_.pulse_rise_reaches_only(pin_a_, now, watcher_a_) &&
        port_b_.pulse_rise_reaches_only(pin_b_, now, watcher_b_)) {
        // Nobody watches either pin's falls: what the two drive_pulse of
        // strobe_through_ports would do, their notifications in one call.
        // The rise on A's pin changes nothing that B's checks look at.
        if (__builtin_expect(strobe_end_.pending(), 0)) {
            hand_over_ending(now, end);
            return;
        }
        hand_over(now, end);
        return;
    }
    strobe_through_ports(now, end);
}

inline void Synchroniser::hand_over(Time now, Time end)
{
    port_a_.repeat_pulse(pin_a_, end);
    port_b_.repeat_pulse(pin_b_, end);
    ++handed_over_;
    Timer::capture_strobe(*timer_a_, inputs_a_, *timer_b_, inputs_b_, now);
}

void Synchroniser::hand_over_ending(Time now, Time end)
{
    strobe_end_.cancel();
    hand_over(now, end);
}

void Synchroniser::strobe_through_ports(Time now, Time end)
{
    if (!port_a_.falls_watched(pin_a_) && !port_b_.falls_watched(pin_b_)) {
        // The timers capture on rising edges only: the strobe's end is a
        // level as a function of time, not an event.
        if (strobe_end_.pending()) {
            strobe_end_.cancel();
        }
        port_a_.drive_pulse(pin_a_, end, now);
        port_b_.drive_pulse(pin_b_, end, now);
        return;
    }
    port_a_.drive(pin_a_, 1, now);
    port_b_.drive(pin_b_, 1, now);
    strobe_end_.schedule(end);
}

void Synchroniser::on_strobe_end(Time now)
{
    port_a_.drive(pin_a_, 0, now);
    port_b_.drive(pin_b_, 0, now);
}

}  // namespace sim
