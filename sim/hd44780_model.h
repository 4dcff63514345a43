// The HD44780-compatible display controller on port D (scaffold: the
// controller model is being written).
#pragma once
#include "gpio.h"
#include "scheduler.h"

namespace sim {

class Hd44780Model {
public:
    Hd44780Model(Scheduler& scheduler, GpioPort& port_d);
};

}  // namespace sim
