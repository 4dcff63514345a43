#include "timer.h"

namespace sim {

namespace {
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, SMCR = 0x08, DIER = 0x0C, SR = 0x10, EGR = 0x14, CCMR1 = 0x18,
                   CCMR2 = 0x1C, CCER = 0x20, CNT = 0x24, PSC = 0x28, ARR = 0x2C, RCR = 0x30, CCR1 = 0x34,
                   CCR2 = 0x38, CCR3 = 0x3C, CCR4 = 0x40, BDTR = 0x44, TISEL = 0x68;
constexpr uint32_t CEN = 1u << 0, UDIS = 1u << 1, URS = 1u << 2, ARPE = 1u << 7;
constexpr uint32_t UIF = 1u << 0, UG = 1u << 0;
constexpr uint32_t kCcif[3] = {0, 1u << 1, 1u << 2};
constexpr uint32_t kCcof[3] = {0, 1u << 9, 1u << 10};
}  // namespace

Timer::Timer(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc, Config config)
    : scheduler_(scheduler), nvic_(nvic), rcc_(rcc), config_(config), update_(scheduler, this)
{
    rcc_.mirror_enable(config_.enable_reg, config_.enable_bit, &clocked_);
    bus.map(config_.base, 0x400, this);
    rcc_.add_listener(this);
    for (const Input* in : {&config_.ti1, &config_.ti2}) {
        if (in->port != nullptr) {
            in->port->watch(in->pin, this);
            // Once a port: TI1 and TI2 of TIM15 are both on GPIOE.
            if (in == &config_.ti1 || in->port != config_.ti1.port) {
                in->port->watch_configuration(this);
            }
        }
    }
    hz_ = current_hz();
    clock_ = TickClock(hz_);
    strobe_mhz_ = hz_ % 1000000 == 0 ? hz_ / 1000000 : 0;
    renew_strobe_path();
}

uint64_t Timer::current_hz() const
{
    const ClockFrequencies& c = rcc_.clocks();
    return config_.kernel == Kernel::Apb1 ? c.timers_apb1 : c.timers_apb2;
}

bool Timer::decode_external_clock() const
{
    // SMS = 111 (external clock mode 1) with TS = 101 (TI1FP1).
    return config_.slave_mode && (smcr_ & 7u) == 7u && ((smcr_ >> 4) & 7u) == 5u;
}

void Timer::decode_ti1_counted()
{
    // Rising edges of TI1 (CC1P = 0), seen only through the pin's alternate function.
    const Input& in = config_.ti1;
    ti1_counted_ = external_clock_ && ti1_signal_ != nullptr && in.port != nullptr && in.port->routed_to(in.pin, in.af) &&
                   !(ccer_ & 2u);
}

uint64_t Timer::steps_until(Time t) const
{
    if (hz_ == 0) {
        return 0;
    }
    return steps_by_tick(clock_.ticks_until(t));
}

inline uint64_t Timer::steps_by_tick(uint64_t k) const
{
    if (!external_clock()) {
        return k;
    }
    if (!ti1_counted_) {
        return 0;
    }
    return ti1_signal_->detected_until_tick(k, hz_);
}

Time Timer::time_of_step(uint64_t s) const
{
    if (hz_ == 0) {
        return kNever;
    }
    if (!external_clock()) {
        return clock_.time_of_tick(s);
    }
    if (!ti1_counted_) {
        return kNever;
    }
    // A noisy input's edges far ahead are not worked out: the update is
    // scheduled at most kNoiseReach ahead and then looked at again.
    const uint64_t k = ti1_signal_->noisy()
                           ? ti1_signal_->detection_tick_within(s, hz_, ticks_until(scheduler_.now(), hz_),
                                                                kNoiseReach * hz_)
                           : ti1_signal_->detection_tick_of(s, hz_);
    return k == UINT64_MAX ? kNever : clock_.time_of_tick(k);
}

uint32_t Timer::counter(Time now) const
{
    if (!running_) {
        return base_count_;
    }
    return counter_after(steps_until(now < base_time_ ? base_time_ : now));
}

uint32_t Timer::counter_after(uint64_t steps) const
{
    const uint64_t n = steps - base_steps_;
    const uint64_t total = base_prescale_ + n;
    // Without a prescaler (the capture timers) every step counts: no division.
    uint64_t inc = total;
    if (__builtin_expect(psc_active_ != 0, 0)) {
        inc = total / (uint64_t(psc_active_) + 1);  // a branch: as a select, every count paid for a divide by 1
    }
    const uint64_t top = arr_active_ >= base_count_ ? arr_active_ : 0xFFFF;
    uint64_t c = base_count_ + inc;
    if (c > top) {
        c -= top + 1;  // an overflow whose event has not fired yet
    }
    return static_cast<uint32_t>(c & 0xFFFF);
}

void Timer::set_reference(Time now)
{
    uint32_t prescale = base_prescale_;
    uint32_t count = base_count_;
    uint64_t steps = 0;
    bool steps_known = false;  // steps_until(now) under the clock kept below
    if (running_) {
        const uint64_t s = steps_until(now < base_time_ ? base_time_ : now);
        prescale = static_cast<uint32_t>((base_prescale_ + (s - base_steps_)) % (uint64_t(psc_active_) + 1));
        count = counter_after(s);
        steps = s;
        steps_known = now >= base_time_;
    }
    base_count_ = count;
    base_prescale_ = prescale;
    running_ = (cr1_ & CEN) && clocked();
    const uint64_t hz = current_hz();
    if (hz != hz_) {
        hz_ = hz;
        clock_ = TickClock(hz_);
        strobe_mhz_ = hz_ % 1000000 == 0 ? hz_ / 1000000 : 0;
        steps_known = false;
        known_step_ = UINT64_MAX;  // a new clock: a new run of updates
    }
    base_time_ = now;
    base_steps_ = steps_known ? steps : steps_until(now);
    renew_strobe_path();
}

void Timer::rebase(Time now)
{
    set_reference(now);
    schedule_update();
}

void Timer::schedule_update()
{
    if (!running_ || hz_ == 0) {
        update_.cancel();
        return;
    }
    const uint64_t top = arr_active_ >= base_count_ ? arr_active_ : 0xFFFF;
    const uint64_t increments = top - base_count_ + 1;
    const uint64_t steps = increments * (uint64_t(psc_active_) + 1) - base_prescale_;
    update_step_ = base_steps_ + steps;
    const Time t = time_of_step(update_step_);
    if (t == kNever) {
        update_.cancel();
    } else {
        update_.schedule(t < scheduler_.now() ? scheduler_.now() : t);
    }
}

void Timer::start_run(uint64_t period)
{
    run_period_ = period;
    run_hz_ = clock_.hz();
    const unsigned __int128 ps = static_cast<unsigned __int128>(period) * kPicosecondsPerSecond;
    run_ps_ = run_hz_ != 0 && ps % run_hz_ == 0 ? static_cast<Time>(ps / run_hz_) : 0;
    known_limit_ = kNever - 1 - run_ps_;
    known_step_ = UINT64_MAX;
}

inline Time Timer::tick_after_period(uint64_t period)
{
    // Where a period of ticks is a whole number of picoseconds, the tick a
    // period after a tick whose time is known is exactly that much later:
    // time_of_tick rounds both up by the same fraction. The update of a
    // basic timer, period after period, then needs no division.
    const uint64_t from = update_step_;
    update_step_ += period;
    if (__builtin_expect(period != run_period_ || clock_.hz() != run_hz_, 0)) {
        start_run(period);
    }
    const Time t = run_ps_ != 0 && from == known_step_ && known_time_ <= kNever - 1 - run_ps_
                       ? known_time_ + run_ps_
                       : clock_.time_of_tick(update_step_);
    known_step_ = run_ps_ != 0 ? update_step_ : UINT64_MAX;
    known_time_ = t;
    return t;
}

void Timer::on_update(Time now)
{
    if (external_clock() && ti1_signal_ != nullptr && ti1_signal_->noisy() && steps_until(now) < update_step_) {
        schedule_update();  // woken where the noisy input's edge was not yet worked out
        return;
    }
    // The counter has just wrapped from ARR to 0.
    base_time_ = now;
    base_steps_ = update_step_;
    base_count_ = 0;
    base_prescale_ = 0;
    update_event(now, true);
    // renew_strobe_count() at this reference, with the count and the
    // prescaler's at 0 and the active ARR loaded. (EGR's update, the other
    // one, renews it with the rebase that follows.)
    count_origin_ = 0 - base_steps_;
    count_top_ = arr_active_;
    if (external_clock()) {
        schedule_update();
        return;
    }
    // Counting kernel ticks from 0 (the update fires only while running at a
    // clock): the next update is a whole period of ticks on, its time that
    // tick's. The same as schedule_update() from this reference.
    Time t;
    if (__builtin_expect(update_step_ == known_step_ && known_time_ <= known_limit_, 1)) {
        // tick_after_period's steady case: its run goes on, the period
        // and the clock as they were (known_step_ is cleared wherever
        // either can change).
        update_step_ += run_period_;
        known_step_ = update_step_;
        known_time_ += run_ps_;
        t = known_time_;
    } else {
        t = tick_after_period((uint64_t(arr_active_) + 1) * (uint64_t(psc_active_) + 1));
    }
    update_.schedule(t < now ? now : t);
}

void Timer::update_event(Time, bool from_overflow)
{
    ++updates_;
    if (cr1_ & UDIS) {
        return;
    }
    psc_active_ = psc_;
    if (cr1_ & ARPE) {
        arr_active_ = arr_;
    }
    if (from_overflow || !(cr1_ & URS)) {
        sr_ |= UIF;
        update_line();
    }
}

uint32_t Timer::captured_in_general(Time now) const
{
    if (hz_ != 0 && running_) {
        // The first tick at or after now is the first after now - 1 ps; the
        // count just before tick k is the count after k - 1 ticks
        // (time_of_tick rounds up, so the picosecond before tick k holds
        // exactly k - 1 of them).
        const uint64_t k = now == 0 ? 0 : clock_.ticks_until(now - 1) + 1;
        const Time tick = clock_.time_of_tick(k);
        return k > 0 && tick - 1 >= base_time_ ? counter_after(steps_by_tick(k - 1)) : counter(tick > 0 ? tick - 1 : 0);
    }
    const Time tick = hz_ ? next_tick_at_or_after(now, hz_) : now;
    return counter(tick > 0 ? tick - 1 : 0);
}

inline uint32_t Timer::captured(Time now) const
{
    // The capture is taken at the first kernel tick at or after the edge, with
    // the count as it stood just before that tick. After the counting
    // reference (the strobe's case) that tick is too, and the count before it
    // is the count after the ticks up to now - 1 ps: its time need not be
    // known.
    return __builtin_expect(captures_by_ticks(now), 1) ? counter_after(steps_by_tick(clock_.ticks_until(now - 1)))
                                                       : captured_in_general(now);
}

inline void Timer::latch(unsigned channel, uint32_t value)
{
    if (sr_ & kCcif[channel]) {
        sr_ |= kCcof[channel];
    }
    ccr_[channel - 1] = value;
    sr_ |= kCcif[channel];
    ++captures_[channel];
}

inline void Timer::capture(uint32_t channels, uint32_t value)
{
    // One edge latches one count into each channel it captures on; the
    // line follows the flags once they are all set.
    for (; channels != 0; channels &= channels - 1) {
        latch(static_cast<unsigned>(__builtin_ctz(channels)), value);
    }
    update_line();
}

unsigned Timer::inputs_on(const GpioPort& port, int pin) const
{
    unsigned inputs = 0;
    if (pin == config_.ti1.pin && &port == config_.ti1.port) {
        inputs |= 1u;
    }
    if (pin == config_.ti2.pin && &port == config_.ti2.port) {
        inputs |= 2u;
    }
    return inputs;
}

inline bool Timer::strobe_count(uint64_t k, uint32_t& count) const
{
    uint64_t steps = k;
    if (external_clock()) {
        steps = 0;  // steps_by_tick's
        if (ti1_counted_ && !ti1_signal_->edges_by_tick_certain(k, hz_, steps)) {
            return false;
        }
    }
    if (psc_active_ != 0) {
        return false;
    }
    count = strobe_count_after(steps);
    return true;
}

void Timer::capture_strobe(Timer& a, unsigned inputs_a, Timer& b, unsigned inputs_b, Time now)
{
    // Computed here, at the strobe: what each edge captures, one tick
    // count for both timers (the capture timers share their clock), both
    // counts, and only then the latches. Up to there nothing has changed,
    // so that every case off this path is the general one's from the start,
    // and this one makes no call: it needs no saved registers. Neither
    // timer's capture touches what the other's reads.
    const uint32_t channels_a = a.strobe_channels_[inputs_a & 3u];
    const uint32_t channels_b = b.strobe_channels_[inputs_b & 3u];
    uint64_t product;
    uint32_t count_a, count_b;
    // captures_by_ticks of both, and TickClock::ticks_until(now - 1) of
    // a clock of whole megahertz, shared.
    if (__builtin_expect(channels_a != 0 && channels_b != 0 && a.hz_ == b.hz_ && a.strobe_mhz_ != 0 &&
                             now > a.base_time_ && now > b.base_time_ &&
                             !__builtin_mul_overflow(now - 1, a.strobe_mhz_, &product),
                         1)) {
        const uint64_t k = product / 1000000;
        if (__builtin_expect(a.strobe_count(k, count_a) && b.strobe_count(k, count_b), 1)) {
            a.capture(channels_a, count_a);
            b.capture(channels_b, count_b);
            return;
        }
    }
    capture_strobe_in_general(a, channels_a, b, channels_b, now);
}

void Timer::capture_strobe_in_general(Timer& a, uint32_t channels_a, Timer& b, uint32_t channels_b, Time now)
{
    if (channels_a != 0 && channels_b != 0 && a.hz_ == b.hz_ && a.hz_ != 0 && now > a.base_time_ &&
        now > b.base_time_) {
        const uint64_t k = a.clock_.ticks_until(now - 1);
        a.capture(channels_a, a.strobe_count_after(a.steps_by_tick(k)));
        b.capture(channels_b, b.strobe_count_after(b.steps_by_tick(k)));
        return;
    }
    if (channels_a != 0) {
        a.capture(channels_a, a.captured(now));
    }
    if (channels_b != 0) {
        b.capture(channels_b, b.captured(now));
    }
}

void Timer::inject_capture(unsigned channel, uint32_t value)
{
    ccr_[channel - 1] = value & 0xFFFF;
    sr_ |= kCcif[channel];
    update_line();
}

void Timer::inject_flags(uint32_t flags)
{
    sr_ |= flags;
    update_line();
}

void Timer::pin_changed(GpioPort& port, int pin, bool level, Time now)
{
    if (pin < 0) {
        decode_ti1_counted();
        rebase(now);  // the port's configuration changed: TI1 may be routed now
        decode_edge_captures();
        return;
    }
    if (!level || !running_) {
        return;  // captures on rising edges (CCxP = 0) while the counter runs
    }
    uint32_t channels = 0;
    if (pin == config_.ti1.pin && &port == config_.ti1.port) {
        channels |= edge_captures_[0];
    }
    if (pin == config_.ti2.pin && &port == config_.ti2.port) {
        channels |= edge_captures_[1];
    }
    if (channels == 0) {
        return;
    }
    capture(channels, captured(now));
}

void Timer::decode_capturing()
{
    // Channel x captures its own input TIx (CCxS = 01) on rising edges
    // (CCxE = 1, CCxP = 0). Decoded when CCMR1 or CCER is written, not at
    // every edge.
    capturing_ = 0;
    for (unsigned ch = 1; ch <= config_.channels && ch <= 2; ++ch) {
        const uint32_t ccs = (ccmr1_ >> (ch == 1 ? 0 : 8)) & 3u;
        const bool enabled = (ccer_ >> (4 * (ch - 1))) & 1u;
        const bool rising = !((ccer_ >> (4 * (ch - 1) + 1)) & 1u);
        if (ccs == 1 && enabled && rising) {
            capturing_ |= 1u << ch;
        }
    }
    decode_edge_captures();
}

void Timer::decode_edge_captures()
{
    // What a rising edge of each input pin captures: the capturing channels
    // whose input it is, while the pin is routed to the timer. Decoded when
    // the channels or the port's configuration change.
    for (unsigned i = 0; i < 2; ++i) {
        edge_captures_[i] = 0;
        const Input& in = i == 0 ? config_.ti1 : config_.ti2;
        if (in.port == nullptr || !in.port->routed_to(in.pin, in.af)) {
            continue;
        }
        for (unsigned ch = 1; ch <= 2; ++ch) {
            const Input& of = ch == 1 ? config_.ti1 : config_.ti2;
            if (((capturing_ >> ch) & 1u) && of.port == in.port && of.pin == in.pin) {
                edge_captures_[i] |= 1u << ch;
            }
        }
    }
    renew_strobe_path();
}

void Timer::clocks_changed(Time now)
{
    if (current_hz() != hz_) {
        rebase(now);
    }
}

// Everything but the counter, which follows time, and the capture
// registers, whose reading clears a flag. The flags are set at events.
bool Timer::steady_read(uint32_t offset, unsigned size) const
{
    return size == 4 && offset != CNT && !(offset >= CCR1 && offset <= CCR4);
}

void Timer::not_a_word(uint32_t offset) const
{
    throw BusFault(std::string(config_.name) + ": only word accesses are modelled", config_.base + offset);
}

uint32_t Timer::read(uint32_t offset, unsigned size, Time now)
{
    if (__builtin_expect(size == 4, 1) && clocked()) {
        if (offset == SR) {
            return sr_;  // the handlers' most frequent read, ahead of everything else
        }
        if (offset - CCR1 < 8 && (offset & 3) == 0) {
            return read_capture((offset - CCR1) / 4 + 1);  // then the capture handler's, once a strobe each
        }
    }
    return read_register(offset, size, now);
}

uint32_t Timer::read_capture(unsigned ch)
{
    if (ch <= config_.channels && (sr_ & kCcif[ch])) {
        // Reading the capture clears its flag. The line follows the flags
        // at every change, so only a flag that was set can move it: the
        // capture handler has mostly cleared it already.
        sr_ &= ~kCcif[ch];
        update_line();
    }
    return ccr_[ch - 1];
}

uint32_t Timer::read_register(uint32_t offset, unsigned size, Time now)
{
    if (__builtin_expect(size != 4, 0)) {
        not_a_word(offset);
    }
    if (!clocked()) {
        return 0;
    }
    switch (offset) {
    case CR1: return cr1_;
    case CR2: return cr2_;
    case SMCR: return smcr_;
    case DIER: return dier_;
    case SR: return sr_;
    case EGR: return 0;
    case CCMR1: return ccmr1_;
    case CCMR2: return ccmr2_;
    case CCER: return ccer_;
    case CNT: return counter(now);
    case PSC: return psc_;
    case ARR: return arr_;
    case RCR: return rcr_;
    case CCR1:
    case CCR2:
    case CCR3:
    case CCR4: {
        const unsigned ch = (offset - CCR1) / 4 + 1;
        return ch <= 2 ? read_capture(ch) : ccr_[ch - 1];
    }
    case BDTR: return bdtr_;
    case TISEL: return tisel_;
    default: return 0;
    }
}

void Timer::write(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (__builtin_expect(size == 4 && offset == SR, 1) && clocked()) {
        sr_ &= value;  // rc_w0: writing 0 clears, 1 leaves
        update_line();
        return;
    }
    write_register(offset, value, size, now);
}

void Timer::write_register(uint32_t offset, uint32_t value, unsigned size, Time now)
{
    if (__builtin_expect(size != 4, 0)) {
        not_a_word(offset);
    }
    if (!clocked()) {
        return;  // a timer without its bus clock ignores writes
    }
    switch (offset) {
    case CR1:
        rebase(now);
        cr1_ = value & 0x3FF;
        if (!(cr1_ & ARPE)) {
            arr_active_ = arr_;
        }
        rebase(now);
        break;
    case CR2: cr2_ = value; break;
    case SMCR:
        rebase(now);
        smcr_ = value;
        external_clock_ = decode_external_clock();
        decode_ti1_counted();
        rebase(now);
        break;
    case DIER:
        dier_ = value;
        line_flags_ = dier_ & 0xFFu;
        update_line();
        break;
    case SR:
        sr_ &= value;  // rc_w0: writing 0 clears, 1 leaves
        update_line();
        break;
    case EGR:
        if (value & UG) {
            // Re-initialise the counter and the prescaler, load the preloads.
            rebase(now);
            base_count_ = 0;
            base_prescale_ = 0;
            psc_active_ = psc_;
            arr_active_ = arr_;
            update_event(now, false);
            rebase(now);
        }
        break;
    case CCMR1:
        ccmr1_ = value;
        decode_capturing();
        break;
    case CCMR2: ccmr2_ = value; break;
    case CCER:
        rebase(now);
        ccer_ = value;
        decode_ti1_counted();
        decode_capturing();
        rebase(now);
        break;
    case CNT:
        // A second rebase at this instant would find the same steps, the
        // prescaler's count (never above PSC) and the count just written:
        // only the next update moves.
        set_reference(now);
        base_count_ = value & 0xFFFF;
        schedule_update();
        break;
    case PSC: psc_ = value & 0xFFFF; break;  // takes effect at the next update
    case ARR:
        rebase(now);
        arr_ = value & 0xFFFF;
        if (!(cr1_ & ARPE)) {
            arr_active_ = arr_;
        }
        rebase(now);
        break;
    case RCR: rcr_ = value; break;
    case CCR1: case CCR2: case CCR3: case CCR4: break;  // input capture: read-only
    case BDTR: bdtr_ = value; break;
    case TISEL: tisel_ = value; break;
    default: break;
    }
    renew_strobe_path();  // whatever of the counting the write changed
    known_step_ = UINT64_MAX;  // and the period the updates go on by: found again at the next
}

}  // namespace sim
