/*
 * Takes the scheduler and the port without using them, so no pin is watched.
 */
#include "hd44780_model.h"

namespace sim {

Hd44780Model::Hd44780Model(Scheduler&, GpioPort&) {}

}  // namespace sim
