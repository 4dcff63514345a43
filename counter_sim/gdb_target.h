// The emulated core as the GDB remote protocol shows it: an M-profile core
// with the FPU (the target description), its registers in that order, and
// the signal a fault stops it with.
#pragma once
#include <cstdint>
#include <string>

#include "cortex_m7.h"

namespace counter::gdb {

// The target description GDB reads with qXfer:features:read.
const std::string& target_description();

// The flash is erased in blocks of this size: the device's one sector.
constexpr uint32_t kFlashBlock = 128 * 1024;
// The memory map GDB reads with qXfer:memory-map:read: the flash with its
// block size, the RAMs, and the peripheral and system spaces (as RAM, so
// that GDB reads and writes them).
const std::string& memory_map();

// All registers as the `g` packet has them; `G` writes them (false, and
// none written, if the hex is not exactly that long or xpsr's T bit is off:
// the core executes Thumb code only).
std::string read_registers(const emu::CortexM7& core);
bool write_registers(emu::CortexM7& core, const std::string& hex);
// One register by its number in the description; false if there is none.
bool read_register(const emu::CortexM7& core, uint32_t number, std::string& hex);
bool write_register(emu::CortexM7& core, uint32_t number, const std::string& hex);

// GDB's number of the signal that shows the fault (SIGILL, SIGBUS, ...).
int fault_signal(const emu::Fault& fault);

}  // namespace counter::gdb
