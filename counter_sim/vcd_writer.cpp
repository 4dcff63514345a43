/*
 * Writes level changes of chosen pins as a value-change dump in picoseconds. Watched pins arrive
 * through pin_changed(), while input_until() computes PE5's edges and has to catch up before
 * another pin's change is written, or time would run backwards. emit() drops what lies outside the
 * window or changes nothing. finish() may be called after every slice of a run.
 */
#include "vcd_writer.h"

#include <cmath>

namespace counter {

namespace {
sim::GpioPort* port_of(sim::Board& b, char letter)
{
    switch (letter) {
    case 'B': return &b.gpio_b;
    case 'C': return &b.gpio_c;
    case 'D': return &b.gpio_d;
    case 'E': return &b.gpio_e;
    default: return nullptr;
    }
}
}  // namespace

VcdWriter::VcdWriter(sim::Board& board, std::FILE* out, const std::vector<std::string>& pins, sim::Time from,
                     sim::Time to)
    : board_(board), out_(out), from_(from), to_(to)
{
    traces_.reserve(pins.size());
    for (std::size_t i = 0; i < pins.size(); ++i) {
        const std::string& name = pins[i];
        // "PC13" gives port C and pin 13. Identifiers count up from '!', so the third trace gets
        // '#'.
        Trace t{name, port_of(board, name[1]), std::stoi(name.substr(2)), std::string(1, char('!' + i)), -1};
        traces_.push_back(t);
    }
    std::fprintf(out_, "$version counter-sim $end\n$timescale 1ps $end\n$scope module board $end\n");
    for (const Trace& t : traces_) {
        std::fprintf(out_, "$var wire 1 %s %s $end\n", t.id.c_str(), t.name.c_str());
    }
    std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n");
    for (Trace& t : traces_) {
        if (t.name == "PE5") {
            // Points into traces_, which must not grow after this.
            input_ = &t;
        } else {
            t.port->watch(t.pin, this);
        }
    }
    // Initial values at the window's start.
    std::fprintf(out_, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(from_));
    written_ = from_;
    for (Trace& t : traces_) {
        t.last = t.port->level(t.pin, from_) ? 1 : 0;
        std::fprintf(out_, "%d%s\n", t.last, t.id.c_str());
    }
    std::fprintf(out_, "$end\n");
    cursor_ = static_cast<long double>(from_) / sim::kS;
    const double f = board_.signal.params().frequency;
    // At 1 MHz with a window from 10.3 us, the rise at 10.0 us gives a fall at 10.5 us. Without it
    // PE5 would stay high through that half period.
    if (input_ != nullptr && input_->last == 1 && f > 0.0) {
        // High at the start: the cycle under way falls half a period after its rise.
        const long double rise = board_.signal.next_edge_after(cursor_ - 1.0L / f);
        if (rise <= cursor_) {
            pending_fall_ = static_cast<sim::Time>(std::llround((rise + 0.5L / f) * sim::kS));
        }
    }
}

void VcdWriter::emit(Trace& t, bool level, sim::Time now)
{
    if (now < from_ || now > to_ || t.last == int(level)) {
        return;
    }
    // Changes at the same instant share one timestamp.
    if (now != written_) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(now));
        written_ = now;
    }
    std::fprintf(out_, "%d%s\n", level ? 1 : 0, t.id.c_str());
    t.last = level;
}

void VcdWriter::input_until(sim::Time now)
{
    if (input_ == nullptr) {
        return;
    }
    const sim::Time end = std::min(now, to_);
    const sim::InputSignal& s = board_.signal;
    const double f = s.params().frequency;
    // Rising edges from the model; each falls half a period later.
    for (;;) {
        // A fall beyond the end stays pending for the next call, and no rise is sought before it
        // is written.
        if (pending_fall_ != sim::kNever) {
            if (pending_fall_ > end) {
                break;
            }
            emit(*input_, false, pending_fall_);
            pending_fall_ = sim::kNever;
        }
        // Without a frequency there is no edge: infinity ends the loop below.
        long double rise = f > 0.0 ? s.next_edge_after(cursor_) : HUGE_VALL;
        if (rise <= cursor_) {
            // The edge search works in double precision: never ask for the
            // same edge twice.
            cursor_ += 0.25L / f;
            continue;
        }
        // cursor_ is left alone here, so the next call finds this edge again.
        if (!std::isfinite(static_cast<double>(rise)) || rise * sim::kS > static_cast<long double>(end)) {
            break;
        }
        cursor_ = rise;
        emit(*input_, true, static_cast<sim::Time>(std::llround(rise * sim::kS)));
        pending_fall_ = static_cast<sim::Time>(std::llround((rise + 0.5L / f) * sim::kS));
    }
}

void VcdWriter::pin_changed(sim::GpioPort& port, int pin, bool level, sim::Time now)
{
    input_until(now);  // keep the dump in time order
    for (Trace& t : traces_) {
        if (t.port == &port && t.pin == pin && &t != input_) {
            emit(t, level, now);
        }
    }
}

void VcdWriter::finish(sim::Time now)
{
    input_until(now);
    // A closing timestamp carries the last levels up to now even when no pin has changed.
    if (now > written_ && now <= to_) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(now));
    }
    std::fflush(out_);
}

}  // namespace counter
