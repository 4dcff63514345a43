/*
 * Keeps the pending events of virtual time in one sorted list and fires them from its back. An
 * event's own time is changed first; changed() then takes the old entry out and puts the new one
 * in. Each step that alters the list also renews next_ and the limit, since the inline quick paths
 * test just those.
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

void Event::schedule_generally(Time when)
{
    // Thrown before when_ changes, so the old schedule stands; a time equal to now is allowed.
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
    if (event->when_ != kNever) {
        unqueue(event);
    }
    // Renumbering keeps the relative order, so ties and the sorted list stay valid.
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(event->index_));
    for (std::size_t i = event->index_; i < events_.size(); ++i) {
        events_[i]->index_ = i;
    }
}

void Scheduler::changed(Event* event, Time old_when)
{
    if (old_when != kNever) {
        unqueue(event);
    }
    if (event->when_ != kNever) {
        enqueue(event);
    }
}

bool Scheduler::fires_before(const Event* a, const Event* b)
{
    return a->when_ < b->when_ || (a->when_ == b->when_ && a->index_ < b->index_);
}

void Scheduler::unqueue(Event* event)
{
    // Searched from the back: the events that change are mostly the next ones.
    for (std::size_t i = pending_.size(); i-- > 0;) {
        if (pending_[i] == event) {
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    next_ = pending_.empty() ? kNever : pending_.back()->when_;
    update_limit();
}

void Scheduler::enqueue(Event* event)
{
    // Mostly the new event is the next one: it goes to the back.
    if (pending_.empty() || !fires_before(pending_.back(), event)) {
        pending_.push_back(event);
        next_ = event->when_;
        update_limit();
        return;
    }
    // With 30, 20, 10 pending, 15 steps past 10 and goes in before it: 30, 20, 15, 10.
    std::size_t i = pending_.size();
    while (i > 0 && fires_before(pending_[i - 1], event)) {
        --i;
    }
    pending_.insert(pending_.begin() + static_cast<std::ptrdiff_t>(i), event);
    next_ = pending_.back()->when_;
    update_limit();
}

void Scheduler::fire_until(Time t)
{
    while (next_ <= t) {
        Event* e = pending_.back();
        pending_.pop_back();
        const Time when = next_;
        now_ = when;
        // Marked not pending before the handler runs, so the handler can schedule it again, even
        // for this same time; the loop then fires it in this call.
        e->when_ = kNever;
        next_ = pending_.empty() ? kNever : pending_.back()->when_;
        update_limit();
        ++fired_;
        e->handler_(e->context_, when);
    }
    if (t > now_) {
        now_ = t;
    }
}

}  // namespace sim
