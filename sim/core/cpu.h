// The simulated core of the host back-end. The firmware runs natively; every
// register access, barrier and idle point is a point at which the core spends
// cycles of its current clock, lets due events fire, and takes an enabled
// pending exception whose priority beats the running one, by calling the same
// handler the vector table holds. Handlers nest.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "call_charge.h"
#include "clock_listener.h"
#include "early_stop.h"
#include "nvic.h"
#include "scheduler.h"

namespace sim {

class FirmwareThread;
class Rcc;

// Told of each entry (before the handler runs) and return of the one
// exception it watches: a plain call, made for that exception alone.
class ExceptionWatcher {
public:
    virtual ~ExceptionWatcher() = default;
    virtual void exception_entered() = 0;
    virtual void exception_returned() = 0;
};

// Thrown into the firmware's thread to end it when its board goes away.
struct Halt {};

class Cpu : public ClockListener {
public:
    using Handler = void (*)();

    struct Costs {
        unsigned read = 10;   // cycles of a peripheral register read
        unsigned write = 4;   // a (buffered) register write
        unsigned barrier = 4;
        unsigned call = 4;    // a function entry of the firmware
        unsigned entry = 12;  // exception entry (stacking)
        unsigned exit = 10;   // exception return
    };

    Cpu(Scheduler& scheduler, Nvic& nvic, Rcc& rcc);
    ~Cpu() override;
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    void set_handler(int exception, Handler handler) { handlers_.at(exception) = handler; }
    Handler handler(int exception) const { return handlers_.at(exception); }

    // --- points (called by the host back-end) ---
    void point(unsigned cycles)
    {
        const unsigned c = with_owed(cycles);
        if (!quick_point(c, scheduler_, nvic_)) {
            full_point(c);
        }
    }
    // A point in its two parts, for callers that keep the slow one out of
    // line: the cycles with those owed by function entries (which are then
    // spent), ...
    unsigned with_owed(unsigned cycles)
    {
        const unsigned c = cycles + owed_;
        owed_ = 0;
        return c;
    }
    // ... and whether the point was done inline. Most points only move the
    // clock: nothing falls due, no hook, no exception can be taken, no stop.
    // `scheduler` and `nvic` are the ones the core was made with; a caller
    // that holds them at known places saves loading them.
    bool quick_point(unsigned c, Scheduler& scheduler, const Nvic& nvic)
    {
        if (__builtin_expect(c < fast_cycles_, 1)) {
            const uint64_t total = c * ps_per_cycle_q32_ + frac_;
            const Time t = scheduler.now() + static_cast<Time>(total >> 32);
            if (__builtin_expect(t < scheduler.limit() && !nvic.may_preempt(execution_priority_), 1)) {
                frac_ = total & 0xFFFFFFFFu;
                scheduler.move_forward_to(t);
                return true;
            }
        }
        return false;
    }
    // ... otherwise the rest, with the same result.
    void full_point(unsigned cycles);
    // The core has nothing to do until the next event: virtual time jumps there.
    void idle();
    // A function entry of the firmware. In thread mode, a function entered
    // again with no device access in between is a loop polling RAM: idle.
    void function_entry(void* function)
    {
        if (owing_calls()) {
            owed_ += costs.call;
        } else {
            function_entry_point(function);
        }
    }
    // Whether this core's function entries only owe their cycles: it runs a
    // handler and has no point hook (call_charge.h). Inside a handler a call
    // only costs its cycles, spent at the handler's next device access; no
    // polling is looked for there (the return forgets the last entry). Kept
    // in one global: handlers call often, and this is all an entry asks.
    bool owing_calls() const { return call_charge.owed == &owed_; }
    // The bus's count of accesses: a loop that makes none polls RAM.
    void count_accesses_of(const uint64_t& bus_accesses) { accesses_ = &bus_accesses; }

    // --- exclusive monitor (LDREX/STREX) ---
    void set_exclusive(const volatile void* address) { exclusive_ = address; }
    bool check_and_clear_exclusive(const volatile void* address)
    {
        const bool ok = exclusive_ == address;
        exclusive_ = nullptr;
        return ok;
    }
    void clear_exclusive() { exclusive_ = nullptr; }

    uint32_t fpscr = 0;

    // --- state ---
    Time now() const { return scheduler_.now(); }
    bool thread_mode() const { return depth_ == 0; }
    int active_exception() const { return depth_ == 0 ? 0 : active_[depth_ - 1].exception; }
    int execution_priority() const { return execution_priority_; }
    std::size_t nesting() const { return depth_; }
    uint64_t core_hz() const { return hz_; }
    Costs costs;

    // Called at every point, after time has advanced and before exceptions are
    // taken: tests use it to raise an interrupt at a chosen point (an empty
    // function: none).
    void set_point_hook(std::function<void(Cpu&)> hook);
    bool has_point_hook() const { return static_cast<bool>(point_hook_); }
    // Entries and returns of `exception` go to `watcher` (nullptr: none).
    void watch_exception(int exception, ExceptionWatcher* watcher)
    {
        watched_exception_ = watcher ? exception : -1;
        exception_watcher_ = watcher;
    }

    // --- run control ---
    void set_stop_time(Time t)
    {
        stop_at_ = t;
        scheduler_.set_cap(t);  // a point that reaches it takes the full path
    }
    Time stop_time() const { return stop_at_; }
    void attach(FirmwareThread* thread) { thread_ = thread; }

    void clocks_changed(Time now) override;

private:
    struct Active {
        int exception;
        int priority;
    };
    void advance(unsigned cycles)
    {
        // In 64 bits while the product fits (every point's cost does): the
        // same value as the wide product, at a fraction of its cost.
        if (__builtin_expect(cycles <= narrow_cycles_, 1)) {
            const uint64_t total = cycles * ps_per_cycle_q32_ + frac_;
            frac_ = total & 0xFFFFFFFFu;
            scheduler_.run_forward_to(scheduler_.now() + static_cast<Time>(total >> 32));
            return;
        }
        advance_wide(cycles);
    }
    // Out of line: the registers it needs stay free for the callers.
    __attribute__((noinline)) void advance_wide(unsigned cycles);
    void after_point()
    {
        if (point_hook_) {
            point_hook_(*this);
        }
        if (const int priority = nvic_.best_pending_priority(); priority < execution_priority_) {
            take_exceptions(priority);
        }
        if (scheduler_.now() >= stop_at_ || early_stop_requested()) {
            reached_stop();
        }
    }
    // Takes the best pending exception, whose group priority `priority`
    // beats the execution priority, and then each one that does.
    void take_exceptions(int priority);
    // Exception entry, before the handler runs, and return, after it: the
    // return finds what it needs on the stack of active exceptions, so that
    // nothing but the core is kept across the handler's call.
    void enter(int exception, int priority)
    {
        active_[depth_++] = {exception, priority};
        nvic_.activate(exception);
        if (!point_hook_) {
            owe_calls();  // calls in the handler owe their cycles
        }
        execution_priority_ = priority;
        exclusive_ = nullptr;  // exception entry clears the local monitor
        advance(costs.entry);
        if (exception == watched_exception_) {
            exception_watcher_->exception_entered();
        }
    }
    void return_from_innermost()
    {
        advance(costs.exit);
        const int exception = active_[depth_ - 1].exception;
        if (--depth_ == 0) {
            execution_priority_ = kThreadPriority;
            stop_owing_calls();
        } else {
            execution_priority_ = active_[depth_ - 1].priority;
        }
        nvic_.deactivate(exception);
        if (exception == watched_exception_) {
            exception_watcher_->exception_returned();
        }
        exclusive_ = nullptr;
        last_entry_ = nullptr;
    }
    [[noreturn]] static void no_handler(int exception);
    void reached_stop();
    // What the inline tests of point() and function_entry() read, from the
    // clock, the hook and the nesting.
    void update_fast_paths()
    {
        fast_cycles_ = point_hook_ ? 0 : (narrow_cycles_ < UINT32_MAX ? narrow_cycles_ : UINT32_MAX) + 1;
        if (depth_ != 0 && !point_hook_) {
            owe_calls();
        } else {
            stop_owing_calls();
        }
    }
    void owe_calls() { call_charge = {&owed_, &costs.call}; }
    void stop_owing_calls()
    {
        if (owing_calls()) {
            call_charge = {};
        }
    }
    void function_entry_point(void* function);

    Scheduler& scheduler_;
    Nvic& nvic_;
    Rcc& rcc_;
    std::array<Handler, kExceptionCount> handlers_{};
    int watched_exception_ = -1;
    ExceptionWatcher* exception_watcher_ = nullptr;
    // The active exceptions, innermost last. Each is active at most once,
    // so the stack never holds more than every exception.
    std::array<Active, kExceptionCount> active_{};
    std::size_t depth_ = 0;
    int execution_priority_ = kThreadPriority;  // that of the innermost, asked at every point
    uint64_t hz_ = 0;
    uint64_t ps_per_cycle_q32_ = 0;
    uint64_t narrow_cycles_ = 0;  // the most cycles whose product with ps_per_cycle_q32_ fits 64 bits with frac_
    // Points of fewer cycles may take the inline path: narrow_cycles_ + 1
    // (a point's cycles are 32 bits), or 0 while a point hook is set.
    uint64_t fast_cycles_ = 0;
    std::function<void(Cpu&)> point_hook_;
    uint64_t frac_ = 0;
    static constexpr uint64_t kNoAccesses = 0;
    const uint64_t* accesses_ = &kNoAccesses;
    unsigned owed_ = 0;  // cycles of function entries not yet spent
    void* last_entry_ = nullptr;
    uint64_t accesses_at_last_entry_ = 0;
    const volatile void* exclusive_ = nullptr;
    Time stop_at_ = kNever;
    FirmwareThread* thread_ = nullptr;
};

}  // namespace sim
