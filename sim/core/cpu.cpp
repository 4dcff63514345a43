#include "cpu.h"

#include <string>
#include <utility>

#include "firmware_thread.h"
#include "rcc.h"

namespace sim {

Cpu::Cpu(Scheduler& scheduler, Nvic& nvic, Rcc& rcc)
    : scheduler_(scheduler), nvic_(nvic), rcc_(rcc)
{
    rcc_.add_listener(this);
    clocks_changed(scheduler_.now());
}

Cpu::~Cpu()
{
    stop_owing_calls();
}

void Cpu::set_point_hook(std::function<void(Cpu&)> hook)
{
    point_hook_ = std::move(hook);
    update_fast_paths();
}

void Cpu::clocks_changed(Time)
{
    hz_ = rcc_.clocks().cpu;
    ps_per_cycle_q32_ =
        hz_ ? static_cast<uint64_t>((static_cast<unsigned __int128>(kPicosecondsPerSecond) << 32) / hz_) : 0;
    narrow_cycles_ = ps_per_cycle_q32_ ? (UINT64_MAX - 0xFFFFFFFFu) / ps_per_cycle_q32_ : UINT64_MAX;
    update_fast_paths();
}

void Cpu::full_point(unsigned cycles)
{
    advance(cycles);
    after_point();
}

void Cpu::idle()
{
    Time target = scheduler_.next();
    if (target > stop_at_) {
        if (depth_ == 0 && !point_hook_ && thread_ != nullptr && thread_->on_firmware_thread()) {
            // Nothing is due before the stop: time moves to it and the
            // controller takes over, without the cycle that ends an idle
            // stretch at an event. Afterwards the loop polls on as it would
            // have without the stop, so where the controller's slices of
            // time end (they follow the wall clock) does not change the run.
            // What the controller pended meanwhile is taken on resuming.
            scheduler_.run_until(stop_at_);
            reached_stop();
            if (const int priority = nvic_.best_pending_priority(); priority < execution_priority_) {
                take_exceptions(priority);
            }
            return;
        }
        target = stop_at_;
    }
    if (target == kNever) {
        throw std::runtime_error("the core waits for an event, but nothing is scheduled");
    }
    if (target > scheduler_.now()) {
        scheduler_.run_forward_to(target);
    }
    advance(1);
    after_point();
}

void Cpu::function_entry_point(void* function)
{
    // Only a free-running thread mode polls; firmware functions called directly
    // by a test are plain cost points.
    const bool polling = depth_ == 0 && function == last_entry_ && *accesses_ == accesses_at_last_entry_ &&
                         thread_ != nullptr && thread_->on_firmware_thread();
    if (polling) {
        idle();
    } else {
        point(costs.call);
    }
    last_entry_ = function;
    accesses_at_last_entry_ = *accesses_;
}

void Cpu::advance_wide(unsigned cycles)
{
    const unsigned __int128 total = static_cast<unsigned __int128>(cycles) * ps_per_cycle_q32_ + frac_;
    frac_ = static_cast<uint64_t>(total & 0xFFFFFFFFu);
    scheduler_.run_forward_to(scheduler_.now() + static_cast<Time>(total >> 32));
}

void Cpu::no_handler(int exception)
{
    throw std::runtime_error("exception " + std::to_string(exception) +
                             " was taken, but the firmware has no handler for it");
}

void Cpu::take_exceptions(int priority)
{
    do {
        const int exception = nvic_.best_pending();
        const Handler handler = handlers_[exception];
        if (handler == nullptr) {
            no_handler(exception);
        }
        enter(exception, priority);
        handler();
        return_from_innermost();
        // With none pending the best priority is kThreadPriority, which no
        // execution priority is above: one test for both.
        priority = nvic_.best_pending_priority();
    } while (priority < execution_priority_);
}

void Cpu::reached_stop()
{
    if (thread_ == nullptr || !thread_->on_firmware_thread()) {
        return;
    }
    // Stop between handlers where possible, so that what a test inspects is
    // not half-way through an interrupt; a handler that never returns still
    // stops a little later.
    if (depth_ != 0 && scheduler_.now() < stop_at_ + 10 * kMs) {
        return;
    }
    thread_->yield_to_controller();
}

}  // namespace sim
