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
    mark_dirty();
}

void Nvic::change_line(int irq, bool level)
{
    lines_[irq] = level;
    if (level) {
        set_pending(16 + irq);
    }
}

void Nvic::set_pending(int exception)
{
    if (!pending_[exception]) {
        pending_[exception] = true;
        refresh(exception);
    }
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
    mark_dirty();
}

void Nvic::set_prigroup(unsigned prigroup)
{
    prigroup_ = prigroup & 7;
    mark_dirty();
}

int Nvic::group_priority(int exception) const
{
    switch (exception) {
    case 1: return -3;  // reset
    case 2: return -2;  // NMI
    case 3: return -1;  // HardFault
    default: break;
    }
    const unsigned group_mask = (0xFFu << (prigroup_ + 1)) & 0xFFu;
    return priority_[exception] & group_mask;
}

bool Nvic::takeable(int exception) const
{
    if (!pending_[exception] || active_[exception]) {
        return false;
    }
    return exception < 16 || enabled_[exception - 16];
}

void Nvic::consider(int exception)
{
    // Order: group priority, then the whole priority byte, then the number.
    const int group = group_priority(exception);
    const int full = exception <= 3 ? group : priority_[exception];
    if (group < best_priority_ || (group == best_priority_ && full < best_full_) ||
        (group == best_priority_ && full == best_full_ && exception < best_)) {
        best_ = exception;
        best_priority_ = group;
        bar_ = group;
        best_full_ = full;
    }
}

void Nvic::recompute()
{
    dirty_ = false;
    best_ = 0;
    best_priority_ = kThreadPriority;
    best_full_ = 1 << 16;
    bar_ = kThreadPriority;
    for (int word = 0; word < 3; ++word) {
        for (uint64_t bits = takeable_[word]; bits != 0; bits &= bits - 1) {
            consider(word * 64 + __builtin_ctzll(bits));
        }
    }
}

void Nvic::activate(int exception)
{
    pending_[exception] = false;
    active_[exception] = true;
    ++taken_[exception];
    refresh(exception);
}

void Nvic::deactivate(int exception)
{
    active_[exception] = false;
    if (exception >= 16 && lines_[exception - 16]) {
        pending_[exception] = true;
    }
    refresh(exception);
}

}  // namespace sim
