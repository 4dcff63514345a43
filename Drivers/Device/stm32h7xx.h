// Device family header: this board carries an STM32H750.
#pragma once
#include "stm32h750xx.h"
