// Value-change dump of the board's pins, readable by GTKWave and by sigrok's
// VCD input. Pins driven by models are followed through their watchers; the
// input on PE5 is too fast for that and is written from the signal model.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"

namespace counter {

class VcdWriter : public sim::PinWatcher {
public:
    // `pins` by name (PE5, PC0, ...); from/to limit the dump to a window.
    VcdWriter(sim::Board& board, std::FILE* out, const std::vector<std::string>& pins, sim::Time from,
              sim::Time to);
    void pin_changed(sim::GpioPort& port, int pin, bool level, sim::Time now) override;
    void finish(sim::Time now);  // writes the input's edges up to now

private:
    struct Trace {
        std::string name;
        sim::GpioPort* port;
        int pin;
        std::string id;
        int last = -1;
    };
    void emit(Trace& t, bool level, sim::Time now);
    void input_until(sim::Time now);  // PE5 edges up to now

    sim::Board& board_;
    std::FILE* out_;
    sim::Time from_, to_;
    std::vector<Trace> traces_;
    Trace* input_ = nullptr;
    sim::Time written_ = 0;        // time of the last timestamp written
    long double cursor_ = 0.0L;            // PE5: time of the last rising edge written, s
    sim::Time pending_fall_ = sim::kNever;  // PE5: its falling edge, not yet written
};

}  // namespace counter
