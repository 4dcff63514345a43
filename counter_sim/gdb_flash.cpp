/*
 * Gathers a flash load in a copy of the whole flash and hands it to the core in one write. The
 * first erase fills the copy from the core, erases set blocks to 0xFF and mark them, write takes
 * bytes only for marked blocks, and done writes the copy back. An empty pending_ means that no
 * load is under way, whatever erased_ holds.
 */
#include "gdb_flash.h"

#include <algorithm>

#include "gdb_packet.h"
#include "gdb_target.h"

namespace counter::gdb {

namespace {
constexpr uint32_t kBase = emu::CortexM7::kFlashBase, kSize = emu::CortexM7::kFlashSize;
static_assert(kSize % kFlashBlock == 0, "the flash is whole blocks");
// The base is checked before it is subtracted, so the offset cannot wrap, and the 64-bit size
// keeps the sum from overflowing.
bool in_flash(uint32_t address, uint64_t size) { return address >= kBase && address - kBase + size <= kSize; }
}  // namespace

std::string FlashProgramming::erase(emu::CortexM7& core, const std::string& args)
{
    // ADDR,LENGTH: whole blocks, as the memory map gives them.
    const std::size_t comma = args.find(',');
    uint32_t address = 0, length = 0;
    if (comma == std::string::npos || !parse_hex(args.substr(0, comma), address) ||
        !parse_hex(args.substr(comma + 1), length)) {
        return "E01";
    }
    if (length == 0 || !in_flash(address, length) || (address - kBase) % kFlashBlock != 0 ||
        length % kFlashBlock != 0) {
        return "E02";
    }
    // Starting from the current contents keeps the blocks that are not erased intact when done
    // writes the whole flash.
    if (pending_.empty()) {
        pending_.resize(kSize);
        erased_.assign(kSize / kFlashBlock, false);
        if (!core.debug_read(kBase, pending_.data(), kSize)) {
            pending_.clear();
            return "E02";
        }
    }
    std::fill_n(pending_.begin() + (address - kBase), length, uint8_t{0xFF});
    for (uint32_t b = (address - kBase) / kFlashBlock; b < (address - kBase + length) / kFlashBlock; ++b) {
        erased_[b] = true;
    }
    return "OK";
}

std::string FlashProgramming::write(const std::string& args)
{
    // ADDR:DATA, the data binary (escaped as in X).
    const std::size_t colon = args.find(':');
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    if (colon == std::string::npos || !parse_hex(args.substr(0, colon), address) ||
        !unescape(args.substr(colon + 1), bytes)) {
        return "E01";
    }
    if (!in_flash(address, bytes.size())) {
        return "E.memtype";  // the protocol's reply for memory that is no flash
    }
    // With no bytes, the "- 1" in the loop's last block would reach back before the address, and
    // wrap at kBase.
    if (bytes.empty()) {
        return "OK";
    }
    // Flash is programmed where it was erased, and nowhere else.
    for (uint32_t b = (address - kBase) / kFlashBlock; b <= (address - kBase + bytes.size() - 1) / kFlashBlock; ++b) {
        if (pending_.empty() || !erased_[b]) {
            return "E03";
        }
    }
    std::copy(bytes.begin(), bytes.end(), pending_.begin() + (address - kBase));
    return "OK";
}

std::string FlashProgramming::done(emu::CortexM7& core)
{
    if (pending_.empty()) {
        return "OK";
    }
    if (!core.debug_write(kBase, pending_.data(), kSize)) {
        abandon();
        return "E02";
    }
    // The swap keeps the image without copying it; abandon then clears the previous one, now in
    // pending_.
    programmed_.swap(pending_);
    abandon();
    return "OK";
}

void FlashProgramming::abandon()
{
    pending_.clear();
    erased_.clear();
}

}  // namespace counter::gdb
