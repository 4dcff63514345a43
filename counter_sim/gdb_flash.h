// GDB's `load` into the flash, once the memory map names it: vFlashErase,
// vFlashWrite and vFlashDone. The bytes are gathered and programmed at
// vFlashDone, so the image never runs half replaced; what was programmed
// stays so across resets, as flash does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cortex_m7.h"

namespace counter::gdb {

class FlashProgramming {
public:
    // The reply to each packet (its arguments after the colon).
    std::string erase(emu::CortexM7& core, const std::string& args);
    std::string write(const std::string& args);
    std::string done(emu::CortexM7& core);
    // A client gone before vFlashDone: nothing of its load is programmed.
    void abandon();
    // The whole flash as the last vFlashDone left it; empty if none came.
    const std::vector<uint8_t>& programmed() const { return programmed_; }

private:
    std::vector<uint8_t> pending_;  // the whole flash, from the first erase on
    std::vector<bool> erased_;      // by block, since the last vFlashDone
    std::vector<uint8_t> programmed_;
};

}  // namespace counter::gdb
