// Early system initialisation and the system clock variables.
#include "stm32h7xx.h"

extern "C" {

uint32_t SystemCoreClock = 64000000;
uint32_t SystemD2Clock = 64000000;
// Codes 8..15 of the core and AHB prescalers divide by 2, 4, 8, 16, 64, 128,
// 256 and 512; codes 0..7 do not divide.
const uint8_t D1CorePrescTable[16] = {0, 0, 0, 0, 1, 2, 3, 4, 1, 2, 3, 4, 6, 7, 8, 9};

}  // extern "C"
