#include "image_start_check.h"

#include <cstdio>

#include "cortex_m7.h"
#include "device_memory.h"
#include "elf_image.h"

namespace counter {

namespace {

bool in_ram(uint32_t address, uint32_t bytes)
{
    if (emu::kDtcm.contains(address, bytes)) {
        return true;
    }
    for (const emu::MemoryRegion& r : emu::kPlainRam) {
        if (r.contains(address, bytes)) {
            return true;
        }
    }
    return false;
}

}  // namespace

void check_image_start(Backend& backend, sim::Time now, const std::string& path)
{
    emu::CortexM7* core = backend.core();
    if (core == nullptr) {
        return;
    }
    backend.run_until(now);  // no time at all: a fault the reset raised is thrown
    // The core takes SP from word 0 with its two low bits clear; stacking
    // stores below it.
    const uint32_t sp = core->core_register(13) & ~3u;
    if (sp < 4 || !in_ram(sp - 4, 4)) {
        char text[128];
        std::snprintf(text, sizeof text, ": the initial SP 0x%08X (word 0 of the vector table) is not in RAM", sp);
        throw emu::ImageError(path + text);
    }
}

}  // namespace counter
