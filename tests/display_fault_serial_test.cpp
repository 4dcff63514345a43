// The whole counter with a display that hangs or is missing, with and without
// the crystal: the serial port never waits for the display.
#include "serial_on_time.h"

namespace {

using serial_on_time::DisplayFault;

class SerialOnTime : public ::testing::TestWithParam<DisplayFault> {};

TEST_P(SerialOnTime, WhateverTheDisplayDoes)
{
    const counter::Options o = serial_on_time::options(GetParam());
    serial_on_time::expect_serial_on_time(*session_run::run(o), GetParam(), o, "host");
}

INSTANTIATE_TEST_SUITE_P(Board, SerialOnTime,
                         ::testing::Values(DisplayFault{"DisplayStuckBusy", false, true, false},
                                           DisplayFault{"DisplayStuckBusyNoCrystal", false, true, true},
                                           DisplayFault{"NoDisplay", true, false, false},
                                           DisplayFault{"NoDisplayNoCrystal", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
