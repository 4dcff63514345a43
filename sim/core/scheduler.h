// Deterministic discrete-event scheduler in virtual time. Each model owns a few
// Events; an event has at most one pending time. Ties fire in the order the
// events were registered, so a run is the same every time.
//
// Only a handful of events are pending at once, and most are rescheduled a
// little ahead of now: a short list kept in firing order, the next one at its
// end, finds the next event without looking at every registered one.
#pragma once
#include <cstdint>
#include <vector>

#include "sim_time.h"

namespace sim {

class Scheduler;

class Event {
public:
    using Handler = void (*)(void* context, Time when);
    Event(Scheduler& scheduler, Handler handler, void* context);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    // Replaces an earlier schedule of this event. Inline where it is the
    // common case: an event that is not pending becomes the next one.
    inline void schedule(Time when);
    void cancel();
    Time when() const { return when_; }
    bool pending() const { return when_ != kNever; }

private:
    friend class Scheduler;
    void schedule_generally(Time when);
    Scheduler& scheduler_;
    Handler handler_;
    void* context_;
    Time when_ = kNever;
    std::size_t index_ = 0;
};

class Scheduler {
public:
    Time now() const { return now_; }
    Time next() const { return next_; }
    // The earlier of the next event and a cap the core sets (its stop): the
    // one time its points compare with.
    Time limit() const { return limit_; }
    void set_cap(Time cap)
    {
        cap_ = cap;
        update_limit();
    }

    // Fires every event due at or before t in time order, each at its own time,
    // then leaves the clock at t. Events may schedule further events.
    void run_until(Time t)
    {
        if (t < next_) {
            if (t > now_) now_ = t;  // nothing due: the clock just moves on
            return;
        }
        fire_until(t);
    }

    // run_until for a t known to be at or after now: one test fewer.
    void run_forward_to(Time t)
    {
        if (t < next_) {
            now_ = t;
            return;
        }
        fire_until(t);
    }

    // Moves the clock to t, before the next event: nothing fires.
    void move_to(Time t)
    {
        if (t > now_) now_ = t;
    }
    // The same for a t known to be at or after now.
    void move_forward_to(Time t) { now_ = t; }

    uint64_t fired() const { return fired_; }

private:
    friend class Event;
    // An event not pending that fires before every pending one (ties by
    // registration) goes to the back of the queue.
    bool goes_next(const Event* event, Time when) const
    {
        if (pending_.empty()) {
            return true;
        }
        const Event* last = pending_.back();
        return when < last->when_ || (when == last->when_ && event->index_ < last->index_);
    }
    void push_next(Event* event)
    {
        pending_.push_back(event);
        next_ = event->when_;
        update_limit();
    }
    void add(Event* event);
    void remove(Event* event);
    void changed(Event* event, Time old_when);
    static bool fires_before(const Event* a, const Event* b);  // earlier, ties by registration
    void unqueue(Event* event);
    void enqueue(Event* event);
    void fire_until(Time t);
    void update_limit() { limit_ = next_ < cap_ ? next_ : cap_; }

    std::vector<Event*> events_;   // in the order of registration
    std::vector<Event*> pending_;  // the pending events, latest first: the next is at the back
    Time now_ = 0;
    Time next_ = kNever;           // when of pending_.back(), kept for run_until's quick test
    Time cap_ = kNever;
    Time limit_ = kNever;          // the earlier of next_ and cap_
    uint64_t fired_ = 0;
};

void Event::schedule(Time when)
{
    if (when_ == kNever && when >= scheduler_.now_ && scheduler_.goes_next(this, when)) {
        when_ = when;
        scheduler_.push_next(this);
        return;
    }
    schedule_generally(when);
}

// Binds an event to a member function: MemberEvent<Model, &Model::on_update>.
template <class Model, void (Model::*Method)(Time)>
class MemberEvent : public Event {
public:
    MemberEvent(Scheduler& scheduler, Model* model)
        : Event(scheduler, [](void* m, Time t) { (static_cast<Model*>(m)->*Method)(t); }, model)
    {
    }
};

}  // namespace sim
