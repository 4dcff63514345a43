// Our small stand-in for the vendor driver library: the device and core
// definitions, plus the library calls the firmware relies on.
#pragma once
#include "stm32h7xx_hal_conf.h"
#include "stm32h7xx.h"
