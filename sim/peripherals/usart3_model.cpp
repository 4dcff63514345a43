/*
 * Turns register accesses, clock changes and scheduler events into the pin levels, status flags
 * and interrupt level of a serial port. A byte written to TDR waits for the handover event;
 * on_tx_bit() then steps through the frame edge by edge and fetches the next byte itself. On the
 * receive pin the model also plays the sender: on_rx_bit() drives the line, while on_rx_done()
 * decides what the receiver makes of the frame. A change to a flag, an enable bit or the data path
 * must be followed by update_line(), or the interrupt controller keeps a stale level.
 */
#include "usart3_model.h"

#include <stdexcept>

namespace sim {

namespace {
constexpr unsigned kFrameBits = 10;       // start, 8 data, stop
constexpr uint32_t kCr1Pce = 1u << 10;    // parity control enable
constexpr uint64_t kToleranceMil = 37;    // a 16x receiver copes with about 3.7 % of rate error
constexpr unsigned kHandoverTicks = 2;    // kernel clocks from TDR to an idle shift register

// Rounds up to a whole picosecond: one bit with BRR 1042 at 120 MHz is 8683333.3 ps and comes out
// as 8683334. The product needs 128 bits, since at BRR 65535 it outgrows 64 bits from k = 282 on.
// hz must not be zero.
Time scaled_bits(uint64_t k, uint64_t brr, uint64_t hz)
{
    const unsigned __int128 ps = static_cast<unsigned __int128>(k) * brr * kPicosecondsPerSecond;
    return static_cast<Time>((ps + hz - 1) / hz);
}
}  // namespace

Usart3Model::Usart3Model(Bus& bus, Scheduler& scheduler, Nvic& nvic, Rcc& rcc, GpioPort& port_b)
    : scheduler_(scheduler), nvic_(nvic), rcc_(rcc), port_(port_b), handover_event_(scheduler, this),
      tx_bit_event_(scheduler, this), rx_bit_event_(scheduler, this), rx_done_event_(scheduler, this),
      idle_event_(scheduler, this)
{
    bus.map(kBase, 0x400, this);
    rcc_.add_listener(this);
    hz_ = rcc_.clocks().usart234578;
    // The transmitter's output idles high from reset: PB10 is high as soon as
    // it is switched to AF7, before the port is enabled.
    port_.drive_alternate(kTxPin, kAlternate, true, 0);
}

Time Usart3Model::bits(uint64_t k) const
{
    // Zero means there is no usable bit time; callers test for it.
    if (hz_ == 0 || brr_ < 16) {
        return 0;
    }
    return scaled_bits(k, brr_, hz_);
}

Time Usart3Model::bit_time() const { return bits(1); }

double Usart3Model::bit_rate() const
{
    return brr_ < 16 ? 0.0 : static_cast<double>(hz_) / static_cast<double>(brr_);
}

uint32_t Usart3Model::isr_flags() const
{
    uint32_t v = flags_;
    if (!tdr_full_) v |= TXE;
    if (tc_) v |= TC;
    if (enabled(TE)) v |= TEACK;
    if (enabled(RE)) v |= REACK;
    return v;
}

void Usart3Model::update_line()
{
    const uint32_t s = isr_flags();
    bool level = false;
    if (cr1_ & UE) {
        // ORE reaches the line through either RXNEIE or EIE. As a level, the line goes high as
        // soon as TXEIE is set with TDR empty, and a handler has to fill TDR or clear the enable
        // to end it.
        level = ((cr1_ & TXEIE) && (s & TXE)) || ((cr1_ & TCIE) && (s & TC)) ||
                ((cr1_ & RXNEIE) && (s & (RXNE | ORE))) || ((cr1_ & IDLEIE) && (s & IDLE)) ||
                ((cr1_ & PEIE) && (s & PE)) || ((cr3_ & kCr3Eie) && (s & (FE | NE | ORE)));
    }
    line_ = level;
    nvic_.set_line(kIrq, level);
}

uint32_t Usart3Model::read(uint32_t offset, unsigned, Time)
{
    if (offset > PRESC) {
        throw BusFault("USART3: no register at this offset", kBase + offset);
    }
    if (!clocked()) {
        return 0;  // a peripheral without its bus clock reads as zero
    }
    switch (offset) {
    case CR1: return cr1_;
    case CR2: return cr2_;
    case CR3: return cr3_;
    case BRR: return brr_;
    case GTPR: return gtpr_;
    case RTOR: return rtor_;
    case ISR: return isr_flags();
    case RDR:
        if (flags_ & RXNE) {
            // The byte stays in rdr_, so a second read returns it again without touching flags or
            // records.
            flags_ &= ~RXNE;
            if (rdr_record_ != SIZE_MAX) {
                rx_record_[rdr_record_].fate = RxFate::Read;
                rdr_record_ = SIZE_MAX;
            }
            update_line();
        }
        return rdr_;
    case TDR: return tdr_;
    case PRESC: return presc_;
    default: return 0;  // RQR, ICR read as zero
    }
}

void Usart3Model::write(uint32_t offset, uint32_t value, unsigned, Time now)
{
    if (offset > PRESC) {
        throw BusFault("USART3: no register at this offset", kBase + offset);
    }
    if (!clocked()) {
        if (offset == TDR) {
            ++tx_discarded_;
        }
        return;  // lost
    }
    // The offset check above bounds the index: PRESC at 0x2C gives 11, the last counter.
    ++writes_[offset / 4];
    switch (offset) {
    case CR1: {
        const uint32_t old = cr1_;
        cr1_ = value;
        if ((old & UE) && !(value & UE)) {
            disable(now);
        }
        // True only on the write that completes the pair UE and TE, so a later CR1 write that
        // keeps both does not disturb a frame on the pin.
        if (enabled(TE) && (old & (UE | TE)) != (UE | TE)) {
            port_.drive_alternate(kTxPin, kAlternate, true, now);  // the idle line is high
        }
        break;
    }
    case CR2: cr2_ = value; break;
    case CR3: cr3_ = value; break;
    case BRR:
        // Writable only while the port is disabled.
        if (!(cr1_ & UE)) {
            brr_ = value & 0xFFFF;
        }
        break;
    case GTPR: gtpr_ = value & 0xFFFF; break;
    case RTOR: rtor_ = value; break;
    case RQR:
        if ((value & kRqrRxfrq) && (flags_ & RXNE)) {
            flags_ &= ~RXNE;
            if (rdr_record_ != SIZE_MAX) {
                rx_record_[rdr_record_].fate = RxFate::Replaced;
                rdr_record_ = SIZE_MAX;
            }
        }
        break;
    case ICR:
        // TC is held in tc_, not in flags_, so it is cleared separately: writing 0x48 clears ORE
        // here and TC below.
        flags_ &= ~(value & kIcrMask & ~TC);
        if (value & TC) {
            tc_ = false;
        }
        break;
    case TDR:
        if (!enabled(TE)) {
            ++tx_discarded_;
            break;
        }
        // Written while full, the register takes the new byte and the old one is gone.
        tdr_ = static_cast<uint8_t>(value);
        tdr_full_ = true;
        tc_ = false;
        // While a frame is shifting no event is needed, because on_tx_bit() fetches TDR at the end
        // of the stop bit. Without a kernel clock the byte waits for clocks_changed().
        if (!shifting_ && hz_ != 0) {
            handover_event_.schedule(time_of_tick(ticks_until(now, hz_) + kHandoverTicks, hz_));
        }
        break;
    case PRESC: presc_ = value & 0xF; break;
    default: break;  // ISR, RDR are read-only
    }
    update_line();
}

void Usart3Model::clocks_changed(Time now)
{
    hz_ = rcc_.clocks().usart234578;
    // Picks up a byte written while the kernel clock was stopped; a handover already pending keeps
    // its time.
    if (tdr_full_ && !shifting_ && !handover_event_.pending() && hz_ != 0) {
        handover_event_.schedule(time_of_tick(ticks_until(now, hz_) + kHandoverTicks, hz_));
    }
}

// UE cleared: transfers stop at once and the status flags return to reset.
void Usart3Model::disable(Time now)
{
    handover_event_.cancel();
    tx_bit_event_.cancel();
    idle_event_.cancel();
    shifting_ = false;
    tdr_full_ = false;
    tc_ = true;
    flags_ = 0;
    if (rdr_record_ != SIZE_MAX) {
        rx_record_[rdr_record_].fate = RxFate::Replaced;
        rdr_record_ = SIZE_MAX;
    }
    // The receive events are not cancelled, since the sender does not stop with the port. A frame
    // under way runs to its end on the pin and is recorded as Ignored.
    rx_listening_ = false;
    port_.drive_alternate(kTxPin, kAlternate, true, now);
}

// ------------------------------------------------------------------ transmit

void Usart3Model::try_handover(Time now)
{
    // Checked again at the event, because the clock or TE may have changed since it was scheduled
    // and BRR may not be set. On return the byte stays in TDR.
    if (!tdr_full_ || shifting_ || hz_ == 0 || brr_ < 16 || !enabled(TE)) {
        return;
    }
    shift_ = tdr_;
    tdr_full_ = false;  // TXE rises
    shifting_ = true;
    tx_start_ = now;
    // The frame keeps the rate it started with, so a clock change does not move its remaining
    // edges.
    tx_brr_ = brr_;
    tx_hz_ = hz_;
    tx_bit_ = 0;
    tx_routed_ = port_.routed_to(kTxPin, kAlternate);
    on_tx_bit(now);
    update_line();
}

// Each edge is computed from the start of the frame, so rounding does not add up from bit to bit.
Time Usart3Model::tx_edge(unsigned k) const { return tx_start_ + scaled_bits(k, tx_brr_, tx_hz_); }

void Usart3Model::on_tx_bit(Time now)
{
    // Step 10 is the end of the stop bit. shifting_ must be cleared before try_handover(), which
    // otherwise returns at once. TC stays low across back-to-back frames because it rises only
    // with TDR empty.
    if (tx_bit_ == kFrameBits) {
        shifting_ = false;
        if (tx_routed_) {
            tx_record_.push_back({tx_start_, now, shift_});
        } else {
            ++tx_unrouted_;
        }
        if (tdr_full_) {
            try_handover(now);  // back to back: the next start bit follows the stop bit
        } else {
            tc_ = true;
        }
        update_line();
        return;
    }
    // Step 0 is the start bit, 1 to 8 the data, 9 the stop bit: 0x41 goes out as 0, 1 0 0 0 0 0 1
    // 0, 1.
    const bool level = tx_bit_ == 0 ? false : tx_bit_ == kFrameBits - 1 ? true : ((shift_ >> (tx_bit_ - 1)) & 1);
    port_.drive_alternate(kTxPin, kAlternate, level, now);
    ++tx_bit_;
    tx_bit_event_.schedule(tx_edge(tx_bit_));
}

std::string Usart3Model::tx_text() const
{
    std::string s;
    s.reserve(tx_record_.size());
    for (const TxByte& b : tx_record_) {
        s.push_back(static_cast<char>(b.byte));
    }
    return s;
}

// ------------------------------------------------------------------- receive

void Usart3Model::inject(const RxFrame& frame, Time bit_time)
{
    // Fixed when the frame is queued, so a later change of BRR or clock does not alter frames
    // already waiting.
    const Time bt = bit_time != 0 ? bit_time : this->bit_time();
    if (bt == 0) {
        throw std::logic_error("USART3: a frame needs a bit time, and the receiver has none set");
    }
    rx_queue_.push_back({frame, bt});
    if (!rx_busy_) {
        start_next_frame(scheduler_.now());
    }
}

void Usart3Model::inject(const std::string& bytes, Time bit_time)
{
    for (char c : bytes) {
        RxFrame f;
        f.byte = static_cast<uint8_t>(c);
        inject(f, bit_time);
    }
}

void Usart3Model::start_source(ByteSource source, Time bit_time, Time gap, uint64_t count)
{
    source_bit_time_ = bit_time != 0 ? bit_time : this->bit_time();
    if (source_bit_time_ == 0) {
        throw std::logic_error("USART3: a byte source needs a bit time, and the receiver has none set");
    }
    source_ = std::move(source);
    source_gap_ = gap;
    source_left_ = count;
    source_sent_ = 0;
    if (!rx_busy_) {
        start_next_frame(scheduler_.now());
    }
}

void Usart3Model::start_next_frame(Time now)
{
    if (!rx_queue_.empty()) {
        rx_frame_ = rx_queue_.front().frame;
        rx_bit_time_ = rx_queue_.front().bit_time;
        rx_queue_.pop_front();
    } else if (source_ && source_left_ > 0) {
        rx_frame_ = source_(source_sent_);
        rx_bit_time_ = source_bit_time_;
        ++source_sent_;
        --source_left_;
    } else {
        rx_busy_ = false;
        return;
    }
    rx_busy_ = true;
    rx_start_ = now;
    rx_bit_ = 0;
    // Decided once at the start bit: a receiver enabled in mid-frame does not pick up the rest of
    // it.
    rx_listening_ = clocked() && enabled(RE) && port_.routed_to(kRxPin, kAlternate) && bit_time() != 0;
    if (rx_listening_) {
        idle_event_.cancel();  // a start bit ends the idle line
    }
    on_rx_bit(now);
}

void Usart3Model::on_rx_bit(Time now)
{
    if (rx_bit_ > kFrameBits) {  // the gap of a byte source is over
        start_next_frame(now);
        return;
    }
    if (rx_bit_ == kFrameBits) {
        port_.drive(kRxPin, 1, now);
        // The line counts as idle during a gap, so inject() can start a frame at once; that
        // frame's first edge then replaces the gap's wake-up in rx_bit_event_.
        rx_busy_ = false;
        if (!rx_queue_.empty() || source_gap_ == 0) {
            start_next_frame(now);
        } else if (source_ && source_left_ > 0) {
            rx_bit_ = kFrameBits + 1;
            rx_bit_event_.schedule(now + source_gap_);
        }
        return;
    }
    bool level;
    if (rx_bit_ == 0) {
        level = false;
    } else if (rx_bit_ == kFrameBits - 1) {
        level = !rx_frame_.framing_error;
        // With 8000 ps per bit this is 72000 + 4000 = 76000 ps after the start edge.
        rx_done_event_.schedule(now + rx_bit_time_ / 2);  // RXNE rises in the middle of the stop bit
    } else {
        level = (rx_frame_.byte >> (rx_bit_ - 1)) & 1;
    }
    port_.drive(kRxPin, level ? 1 : 0, now);
    ++rx_bit_;
    rx_bit_event_.schedule(rx_edge(rx_bit_));
}

// Runs before the stop bit ends, so rx_start_ and rx_frame_ still belong to the frame being
// judged.
void Usart3Model::on_rx_done(Time now)
{
    RxByte rec{rx_start_, now, rx_frame_, RxFate::Ignored};
    const Time own = bit_time();
    if (rx_listening_ && clocked() && enabled(RE) && own != 0) {
        const Time diff = rx_bit_time_ > own ? rx_bit_time_ - own : own - rx_bit_time_;
        // Compares in thousandths without dividing: for an own bit time of 1000 ps, a difference
        // of 37 passes and 38 sets FE.
        const bool misrated = static_cast<unsigned __int128>(diff) * 1000 > static_cast<unsigned __int128>(own) * kToleranceMil;
        if (flags_ & RXNE) {
            flags_ |= ORE;  // RDR keeps its unread byte; this one is lost
            rec.fate = RxFate::Overrun;
        } else {
            rdr_ = rx_frame_.byte;
            flags_ |= RXNE;
            if (rx_frame_.framing_error || misrated) flags_ |= FE;
            if (rx_frame_.noise) flags_ |= NE;
            if (rx_frame_.parity_error && (cr1_ & kCr1Pce)) flags_ |= PE;
            rec.fate = RxFate::Unread;
            // The index that the push_back below will give this record.
            rdr_record_ = rx_record_.size();
        }
        // IDLE after one frame of idle line following the stop bit.
        idle_event_.schedule(rx_edge(kFrameBits) + bits(kFrameBits));
    }
    rx_record_.push_back(rec);
    update_line();
}

void Usart3Model::on_idle(Time)
{
    // Clearing RE alone does not cancel the event, so the receiver is checked here.
    if (enabled(RE)) {
        flags_ |= IDLE;
        update_line();
    }
}

void Usart3Model::clear_tx_record() { tx_record_.clear(); }

void Usart3Model::clear_rx_record()
{
    // The unread byte's record moves to the front and rdr_record_ follows it, so a later RDR read
    // still marks the right entry.
    if (rdr_record_ != SIZE_MAX) {
        rx_record_[0] = rx_record_[rdr_record_];
        rx_record_.resize(1);
        rdr_record_ = 0;
    } else {
        rx_record_.clear();
    }
}

std::string Usart3Model::rx_read_text() const
{
    std::string s;
    for (const RxByte& r : rx_record_) {
        if (r.fate == RxFate::Read) {
            s.push_back(static_cast<char>(r.frame.byte));
        }
    }
    return s;
}

uint64_t Usart3Model::rx_count(RxFate fate) const
{
    uint64_t n = 0;
    for (const RxByte& r : rx_record_) {
        n += r.fate == fate;
    }
    return n;
}

}  // namespace sim
