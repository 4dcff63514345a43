// What runs the firmware's thread mode for a session: the host build on the
// simulated core, or the flashable image on the emulated core. The session
// sees the same board either way.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "board.h"

namespace emu {
class CortexM7;
}

namespace counter {

// The firmware state the session reads to notice evaluated windows.
struct FirmwareState {
    uint8_t mess_status;
    double ergebnis;
    uint32_t ereignisse;
    uint32_t n;
};

// The image stopped on a fault: counter-sim reports it with exit status 3.
class ImageFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void run_until(sim::Time t) = 0;
    virtual FirmwareState firmware() const = 0;
    // Its first field alone: read at every entry and return of the capture handler.
    virtual uint8_t mess_status() const { return firmware().mess_status; }
    // Windows the firmware evaluated but did not take as a result, so far;
    // read with the status.
    virtual uint32_t rejected_windows() const = 0;
    // The two as variables the session may read itself, where the firmware
    // runs natively (nullptr: ask mess_status() and rejected_windows()).
    virtual const volatile uint8_t* mess_status_variable() const { return nullptr; }
    virtual const volatile uint32_t* rejected_windows_variable() const { return nullptr; }
    // The emulated core the image runs on; none for the host build.
    virtual emu::CortexM7* core() { return nullptr; }
    // Extra lines for --report.
    virtual void report(std::FILE*) const {}
    // Where every sample the regression takes goes (see ImageOptions::samples).
    virtual void write_samples_to(std::FILE*) {}
    // Entries (before the handler) and returns of one exception go to
    // `watcher`; set before the first run. One call each, for that
    // exception alone: the capture handler's run once a microsecond.
    void watch_exception(int exception, sim::ExceptionWatcher* watcher)
    {
        watched_exception = exception;
        exception_watcher = watcher;
    }
    int watched_exception = -1;
    sim::ExceptionWatcher* exception_watcher = nullptr;
};

std::unique_ptr<Backend> make_host_backend(sim::Board& board);
// Loads the ELF image; throws emu::ImageError when it cannot be run (a bad
// file, or symbols missing that the session needs).
struct ImageOptions {
    std::string path;
    bool emulate_idle = false;
    bool samples = false;  // the regression's samples will be asked for (write_samples_to)
};
std::unique_ptr<Backend> make_image_backend(sim::Board& board, const ImageOptions& options);

}  // namespace counter
