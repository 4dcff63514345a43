// What a model that runs on a clock of the clock tree implements: it is told
// of every change of the tree (rcc.h), at the time the change takes effect.
#pragma once

#include "sim_time.h"

namespace sim {

class ClockListener {
public:
    virtual ~ClockListener() = default;
    virtual void clocks_changed(Time now) = 0;
};

}  // namespace sim
