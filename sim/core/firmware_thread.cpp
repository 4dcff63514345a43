/*
 * Passes one turn flag, firmware_turn_, between the controller and the firmware's thread, so that
 * only one of them runs the simulation at a time. run_until() gives the turn away and waits for
 * it; the firmware returns it from yield_to_controller() or when body() ends. What the firmware
 * throws is kept in error_ and rethrown to the controller.
 */
#include "firmware_thread.h"

namespace sim {

FirmwareThread::FirmwareThread(Cpu& cpu, std::function<void()> entry) : cpu_(cpu), entry_(std::move(entry))
{
    cpu_.attach(this);
}

FirmwareThread::~FirmwareThread()
{
    if (started_) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            halt_ = true;
            // The turn is needed to end the firmware's wait; it then sees halt_ and throws Halt,
            // which unwinds its stack so that join() can return.
            firmware_turn_ = true;
        }
        turn_changed_.notify_all();
        thread_.join();
    }
    cpu_.attach(nullptr);
    cpu_.set_stop_time(kNever);
}

void FirmwareThread::body()
{
    running_here_ = this;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        turn_changed_.wait(lock, [this] { return firmware_turn_; });
    }
    try {
        if (!halt_) {
            entry_();
        }
    } catch (const Halt&) {
    } catch (...) {
        error_ = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    finished_ = true;
    firmware_turn_ = false;
    turn_changed_.notify_all();
}

void FirmwareThread::yield_to_controller()
{
    std::unique_lock<std::mutex> lock(mutex_);
    firmware_turn_ = false;
    turn_changed_.notify_all();
    turn_changed_.wait(lock, [this] { return firmware_turn_; });
    if (halt_) {
        throw Halt{};
    }
}

void FirmwareThread::run_until(Time t)
{
    if (finished_) {
        return;
    }
    // Set while the firmware does not have the turn, so the core is not running as its stop
    // changes.
    cpu_.set_stop_time(t);
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] { body(); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    firmware_turn_ = true;
    turn_changed_.notify_all();
    turn_changed_.wait(lock, [this] { return !firmware_turn_; });
    if (error_) {
        std::exception_ptr e = error_;
        error_ = nullptr;
        std::rethrow_exception(e);
    }
}

}  // namespace sim
