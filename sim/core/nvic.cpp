/*
 * Holds the state of each exception and turns its priority into a key by which exceptions are
 * ranked. Changing a priority or the grouping rebuilds the keys concerned and marks the cached
 * best choice dirty; recompute() finds it again from the takeable_ bits. Interrupt n is exception
 * 16 + n.
 */
#include "nvic.h"

namespace sim {

namespace {
constexpr uint8_t kImplementedBits = 0xF0;  // 4 priority bits
}

void Nvic::reset()
{
    pending_.fill(false);
    active_.fill(false);
    enabled_.fill(false);
    lines_.fill(false);
    priority_.fill(0);
    taken_.fill(0);
    takeable_.fill(0);
    prigroup_ = 0;
    // The keys derive from the priorities and the grouping, so both are cleared first.
    rekey_all();
    mark_dirty();
}

void Nvic::clear_pending(int exception)
{
    if (pending_[exception]) {
        pending_[exception] = false;
        refresh(exception);
    }
    // A level interrupt whose line is still high pends again at once.
    if (exception >= 16 && lines_[exception - 16] && !active_[exception]) {
        set_pending(exception);
    }
}

void Nvic::set_enabled(int irq, bool on)
{
    if (enabled_[irq] != on) {
        enabled_[irq] = on;
        refresh(16 + irq);
    }
}

void Nvic::set_priority_byte(int exception, uint8_t value)
{
    priority_[exception] = value & kImplementedBits;
    rekey(exception);
    mark_dirty();
}

void Nvic::set_prigroup(unsigned prigroup)
{
    prigroup_ = prigroup & 7;
    rekey_all();
    mark_dirty();
}

void Nvic::rekey(int exception)
{
    // Lexicographic order of (group, whole byte, number) as one unsigned
    // comparison: groups and bytes from -3 to 255, offset to be positive.
    const int group = [&] {
        switch (exception) {
        case 1: return -3;  // reset
        case 2: return -2;  // NMI
        case 3: return -1;  // HardFault
        default: break;
        }
        // With prigroup_ 4 the mask is 0xE0, so byte 0xB0 falls in group 0xA0; with 7 it is 0 and
        // all configurable priorities share group 0.
        const unsigned group_mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
        return static_cast<int>(priority_[exception] & group_mask);
    }();
    const int full = exception <= 3 ? group : priority_[exception];
    group_[exception] = group;
    // Adding 4 turns -3 into 1 and 255 into 259, so each part fits its 10 bits.
    key_[exception] = (static_cast<uint32_t>(group + 4) << 20) | (static_cast<uint32_t>(full + 4) << 10) |
                      static_cast<uint32_t>(exception);
}

void Nvic::rekey_all()
{
    for (int e = 0; e < kExceptionCount; ++e) {
        rekey(e);
    }
}

void Nvic::recompute()
{
    dirty_ = false;
    best_ = 0;
    best_priority_ = kThreadPriority;
    best_key_ = kNoKey;
    bar_ = kThreadPriority;
    for (int word = 0; word < 3; ++word) {
        // Visits only the set bits, clearing the lowest each time: bit 5 of word 1 is exception
        // 69. With no bit set, the best priority stays kThreadPriority.
        for (uint64_t bits = takeable_[word]; bits != 0; bits &= bits - 1) {
            consider(word * 64 + __builtin_ctzll(bits));
        }
    }
}


}  // namespace sim
