// Runs the firmware's thread mode (its main loop) on a thread of its own, in
// strict turns with the controlling test or program: the firmware runs until
// virtual time reaches the requested stop, then hands control back. Resuming
// continues exactly where it stopped.
#pragma once
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "cpu.h"

namespace sim {

class FirmwareThread {
public:
    FirmwareThread(Cpu& cpu, std::function<void()> entry);
    ~FirmwareThread();
    FirmwareThread(const FirmwareThread&) = delete;
    FirmwareThread& operator=(const FirmwareThread&) = delete;

    // Runs the firmware until virtual time t. Rethrows what the firmware threw
    // (a bus fault, a missing handler).
    void run_until(Time t);
    bool finished() const { return finished_; }

    // Asked at every function entry of the firmware's thread mode: a
    // thread-local pointer, not a call for the thread's id.
    bool on_firmware_thread() const { return running_here_ == this; }
    void yield_to_controller();

private:
    void body();

    Cpu& cpu_;
    std::function<void()> entry_;
    std::mutex mutex_;
    std::condition_variable turn_changed_;
    bool firmware_turn_ = false;
    bool halt_ = false;
    bool started_ = false;
    bool finished_ = false;
    std::exception_ptr error_;
    std::thread thread_;
    // The firmware thread this thread runs, if any; constant-initialised in
    // the header, so that no access needs the thread-local init check.
    static inline thread_local const FirmwareThread* running_here_ = nullptr;
};

}  // namespace sim
