// The scheduler's order: by time, ties in the order the events were
// registered, however and from wherever they were scheduled; rescheduling,
// cancelling, and the limit the core's points compare with.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <ostream>
#include <vector>

#include "scheduler.h"

namespace {

// Drives a scheduler with up to eight events whose handlers append a letter and a time to shared
// logs, so that a test can compare the firing order with a plain string. Events are constructed in
// index order, so the letters also give the expected order of a tie: a before b. A test schedules
// through the index operator, runs the scheduler to a time and then reads the logs. The callbacks
// hold pointers into the object, so it must stay where it was built.
struct Recorder {
    sim::Scheduler scheduler;
    std::string fired;  // one letter per firing
    // Runs parallel to the letters: entry i is the time handed to the handler that wrote letter i.
    std::vector<sim::Time> at;
    std::vector<std::unique_ptr<sim::Event>> events;
    std::function<void(int)> also;  // run inside a handler, with its event's number

    explicit Recorder(int count)
    {
        for (int i = 0; i < count; ++i) {
            events.push_back(std::make_unique<sim::Event>(
                scheduler,
                [](void* self, sim::Time when) {
                    auto* slot = static_cast<std::pair<Recorder*, int>*>(self);
                    slot->first->fired += static_cast<char>('a' + slot->second);
                    slot->first->at.push_back(when);
                    if (slot->first->also) {
                        slot->first->also(slot->second);
                    }
                },
                &slots[i]));
            // Filled after the event took the slot's address; that is enough, since the handler
            // reads the slot only when it fires.
            slots[i] = {this, i};
        }
    }
    sim::Event& operator[](int i) { return *events[i]; }
    std::pair<Recorder*, int> slots[8];
};

struct OrderCase {
    const char* name;
    std::vector<std::pair<int, sim::Time>> schedules;  // event, time, in this order
    const char* fired;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class SchedulerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SchedulerOrder, FiresByTimeThenRegistration)
{
    Recorder r(4);
    for (const auto& [event, when] : GetParam().schedules) {
        // A second entry for a pending event moves it: event 2 at 30, then at 5, fires once,
        // giving "cab".
        r[event].schedule(when);
    }
    r.scheduler.run_until(100);
    EXPECT_EQ(r.fired, GetParam().fired);
    // The clock ends at the run's end, not at the last event fired.
    EXPECT_EQ(r.scheduler.now(), 100u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SchedulerOrder,
    ::testing::Values(OrderCase{"EachBeforeTheLast", {{0, 40}, {1, 30}, {2, 20}, {3, 10}}, "dcba"},
                      OrderCase{"EachAfterTheLast", {{0, 10}, {1, 20}, {2, 30}, {3, 40}}, "abcd"},
                      OrderCase{"TiesScheduledLateFirst", {{3, 10}, {2, 10}, {1, 10}, {0, 10}}, "abcd"},
                      OrderCase{"TiesScheduledInOrder", {{0, 10}, {1, 10}, {2, 10}}, "abc"},
                      OrderCase{"RescheduledToTheFront", {{0, 10}, {1, 20}, {2, 30}, {2, 5}}, "cab"},
                      OrderCase{"RescheduledToTheBack", {{0, 10}, {1, 20}, {0, 30}}, "ba"},
                      OrderCase{"BeyondTheRunWaits", {{0, 150}, {1, 50}}, "b"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

TEST(Scheduler, EventsScheduledByHandlersFireInTheSameRunAtTheirTimes)
{
    Recorder r(3);
    r.also = [&](int event) {
        if (event == 0) {
            r[1].schedule(r.scheduler.now());       // now: still in this run
            r[2].schedule(r.scheduler.now() + 5);  // later, before the run's end
        }
    };
    r[0].schedule(10);
    r.scheduler.run_until(20);
    EXPECT_EQ(r.fired, "abc");
    EXPECT_EQ(r.at, (std::vector<sim::Time>{10, 10, 15}));
}

TEST(Scheduler, CancelRemovesAndThePastIsRefused)
{
    Recorder r(3);
    r[0].schedule(10);
    r[1].schedule(20);
    r[2].schedule(30);
    r[1].cancel();
    EXPECT_FALSE(r[1].pending());
    // Event 0 is the earliest, so cancelling it must also move the next time, past the cancelled
    // 20, to 30.
    r[0].cancel();
    EXPECT_EQ(r.scheduler.next(), 30u);
    r.scheduler.run_until(25);
    // The clock stands at 25, so 24 is past; the refused call must leave event 0 unscheduled, as
    // the final "c" shows.
    EXPECT_THROW(r[0].schedule(24), std::logic_error);
    r.scheduler.run_until(40);
    EXPECT_EQ(r.fired, "c");
}

TEST(Scheduler, TheLimitIsTheEarlierOfTheNextEventAndTheCap)
{
    Recorder r(2);
    EXPECT_EQ(r.scheduler.limit(), sim::kNever);
    r.scheduler.set_cap(50);
    EXPECT_EQ(r.scheduler.limit(), 50u);
    r[0].schedule(30);
    EXPECT_EQ(r.scheduler.limit(), 30u);
    r[1].schedule(20);
    EXPECT_EQ(r.scheduler.limit(), 20u);
    r.scheduler.run_until(25);
    // Event 1 fired at 20, so the limit goes back to event 0 at 30.
    EXPECT_EQ(r.scheduler.limit(), 30u);
    r.scheduler.run_until(40);
    EXPECT_EQ(r.scheduler.limit(), 50u);
    r.scheduler.set_cap(sim::kNever);
    EXPECT_EQ(r.scheduler.limit(), sim::kNever);
}

}  // namespace
