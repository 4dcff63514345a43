/*
 * Keeps a list of events, each with one due time, and runs their handlers in time order.
 * schedule() and cancel() report to changed(), which keeps next_ and next_event_ on the earliest
 * event; fire_until() works from these two and moves now_ forward.
 */
#include "scheduler.h"

#include <stdexcept>

namespace sim {

Event::Event(Scheduler& scheduler, Handler handler, void* context)
    : scheduler_(scheduler), handler_(handler), context_(context)
{
    scheduler_.add(this);
}

Event::~Event() { scheduler_.remove(this); }

void Event::schedule(Time when)
{
    if (when < scheduler_.now_) {
        throw std::logic_error("an event was scheduled in the past");
    }
    const Time old = when_;
    when_ = when;
    scheduler_.changed(this, old);
}

void Event::cancel()
{
    const Time old = when_;
    when_ = kNever;
    scheduler_.changed(this, old);
}

void Scheduler::add(Event* event)
{
    event->index_ = events_.size();
    events_.push_back(event);
}

void Scheduler::remove(Event* event)
{
    // Erasing in place keeps the registration order, which settles ties.
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(event->index_));
    for (std::size_t i = event->index_; i < events_.size(); ++i) {
        events_[i]->index_ = i;
    }
    rescan();
}

void Scheduler::changed(Event* event, Time old_when)
{
    // At equal times the lower index goes first, the same choice rescan() makes with its strict
    // comparison.
    if (event->when_ < next_ || (event->when_ == next_ && next_event_ != nullptr &&
                                 event->index_ < next_event_->index_)) {
        next_ = event->when_;
        next_event_ = event;
    } else if (event == next_event_ && event->when_ != old_when) {
        rescan();
    }
}

void Scheduler::rescan()
{
    next_ = kNever;
    next_event_ = nullptr;
    for (Event* e : events_) {
        if (e->when_ < next_) {
            next_ = e->when_;
            next_event_ = e;
        }
    }
}

void Scheduler::fire_until(Time t)
{
    while (next_ <= t) {
        Event* e = next_event_;
        const Time when = next_;
        now_ = when;
        // Cleared before the handler runs, so the handler can schedule its own event again, even
        // for this same moment.
        e->when_ = kNever;
        rescan();
        ++fired_;
        e->handler_(e->context_, when);
    }
    if (t > now_) {
        now_ = t;
    }
}

}  // namespace sim
