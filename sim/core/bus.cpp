/*
 * Fills the two-level page table by which an access finds its device: 4096 top entries of 1 MiB,
 * each pointing to a leaf of 1024 slots. A page that map() has not claimed belongs to unowned_,
 * whose reads and writes end in a BusFault.
 */
#include "bus.h"

#include <cstdio>

namespace sim {

Bus::Bus()
{
    unmapped_.fill({&unowned_, 0});
    top_.fill(&unmapped_);
}

Bus::Bus(OfNoBoard) : Bus()
{
    unowned_.belong_to_no_board();
}

void Bus::map(uint32_t base, uint32_t size, Device* device)
{
    if ((base | size) & ((1u << kPageBits) - 1)) {
        throw std::logic_error("bus windows are whole 1 KiB pages");
    }
    // Counting in 64 bits lets a window reach the top of the address space: base 0xFFFFFC00 with
    // size 0x400 ends at 2^32, which 32 bits would wrap to 0.
    for (uint64_t a = base; a < uint64_t(base) + size; a += 1u << kPageBits) {
        Leaf*& leaf = top_[a >> (32 - kTopBits)];
        // The empty leaf is shared, so a megabyte gets its own copy before its first slot changes.
        if (leaf == &unmapped_) {
            leaves_.push_back(std::make_unique<Leaf>(unmapped_));
            leaf = leaves_.back().get();
        }
        Slot& s = (*leaf)[(a >> kPageBits) & ((1u << (32 - kPageBits - kTopBits)) - 1)];
        if (s.device != &unowned_) {
            throw std::logic_error(std::string("bus window of ") + device->name() + " overlaps " +
                                   s.device->name());
        }
        s.device = device;
        s.base = base;
    }
}

Device* Bus::owner(uint32_t address) const
{
    Device* d = slot(address).device;
    return d == &unowned_ ? nullptr : d;
}

void Bus::Unowned::fault(uint32_t address, const char* access) const
{
    char text[96];
    std::snprintf(text, sizeof text, board_ ? "%s of address 0x%08X, which no model owns"
                                            : "%s of address 0x%08X with no simulated board", access, address);
    throw BusFault(text, address);
}

}  // namespace sim
