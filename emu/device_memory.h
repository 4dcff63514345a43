// The memories of the STM32H750: where an image's segments may lie.
#pragma once
#include <cstdint>

namespace emu {

struct MemoryRegion {
    uint32_t base, size;
    const char* name;
    bool contains(uint64_t address, uint64_t bytes) const
    {
        return address >= base && address + bytes <= uint64_t(base) + size;
    }
};

constexpr MemoryRegion kFlash{0x08000000, 128 * 1024, "flash"};
constexpr MemoryRegion kDtcm{0x20000000, 128 * 1024, "DTCM"};
// Plain RAM besides DTCM: ITCM, AXI SRAM, SRAM1..3, SRAM4.
constexpr MemoryRegion kPlainRam[] = {{0x00000000, 64 * 1024, "ITCM"},
                                      {0x24000000, 512 * 1024, "AXI SRAM"},
                                      {0x30000000, 288 * 1024, "SRAM1..3"},
                                      {0x38000000, 64 * 1024, "SRAM4"}};

}  // namespace emu
