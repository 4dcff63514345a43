// TEMPORARY: stands in for the measurement cycle until Src/F2_messung_reg.cpp
// defines F2_messung; delete this file when it does. The start-up tests run
// the bring-up without main's loop and never get here; a test that reaches
// the measurement cycle fails, because it is not linked yet.
#include <cstdint>
#include <stdexcept>

__attribute__((weak)) void F2_messung(uint8_t)
{
    throw std::logic_error("measurement cycle not linked");
}
