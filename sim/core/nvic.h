// Exception state of the Cortex-M7: enables, pending and active bits, priority
// bytes under PRIGROUP, and the interrupt lines that peripherals drive.
// Exception numbers: 1..15 for the core exceptions, 16 + n for IRQ n.
#pragma once
#include <array>
#include <climits>
#include <cstdint>

namespace sim {

constexpr int kIrqCount = 150;
constexpr int kExceptionCount = 16 + kIrqCount;
constexpr int kThreadPriority = 256;  // execution priority with no active exception

class Nvic {
public:
    Nvic() { reset(); }
    void reset();

    // Peripheral interrupt lines are levels: a line that is high pends its IRQ,
    // and pends it again when its handler returns with the line still high.
    void set_line(int irq, bool level)
    {
        // Timers refresh their line at every flag change: mostly it stays.
        if (lines_[irq] != level) {
            change_line(irq, level);
        }
    }
    bool line(int irq) const { return lines_[irq]; }

    // Inline, as change_line: the capture and the period timers pend their
    // lines once a strobe each. refresh() for an exception that was not
    // pending, and so not takeable: it becomes takeable unless it is active
    // or disabled, and otherwise neither its bit nor the best one changes.
    void set_pending(int exception)
    {
        if (!pending_[exception]) {
            pending_[exception] = true;
            if (takeable(exception)) {
                set(takeable_, exception, true);
                if (!dirty_) {
                    consider(exception);
                }
            }
        }
    }
    void clear_pending(int exception);
    bool pending(int exception) const { return pending_[exception]; }
    bool active(int exception) const { return active_[exception]; }
    void set_enabled(int irq, bool on);
    bool enabled(int irq) const { return enabled_[irq]; }

    uint8_t priority_byte(int exception) const { return priority_[exception]; }
    void set_priority_byte(int exception, uint8_t value);  // keeps the 4 implemented bits
    void set_prigroup(unsigned prigroup);
    unsigned prigroup() const { return prigroup_; }
    int group_priority(int exception) const { return group_[exception]; }
    // The group part of a priority byte under PRIGROUP (as BASEPRI is compared).
    int group_of(uint8_t priority) const { return priority & ((0xFFu << (prigroup_ + 1)) & 0xFFu); }

    // The pending, enabled exception that would be taken first, or 0.
    int best_pending()
    {
        if (dirty_) {
            recompute();
        }
        return best_;
    }
    int best_pending_priority()
    {
        if (dirty_) {
            recompute();
        }
        return best_priority_;
    }

    // Whether an exception may beat `priority`: false means none can (asked
    // at every point of the core, so it need not be exact while dirty).
    bool may_preempt(int priority) const { return bar_ < priority; }

    // Exception entry: pending -> active. Inline, as deactivate(): the core
    // takes two exceptions a microsecond.
    void activate(int exception)
    {
        pending_[exception] = false;
        active_[exception] = true;
        ++taken_[exception];
        refresh(exception);
    }
    // Exception return. An active exception is not takeable, and so not
    // the best one: it can only become takeable again (pended meanwhile, or
    // its line still high) and compete.
    void deactivate(int exception)
    {
        active_[exception] = false;
        if (exception >= 16 && lines_[exception - 16]) {
            pending_[exception] = true;
        }
        if (takeable(exception)) {
            set(takeable_, exception, true);
            if (!dirty_) {
                consider(exception);
            }
        }
    }

    uint64_t taken(int exception) const { return taken_[exception]; }

private:
    void recompute();
    // Inline into the timers' flag changes: a line rises and falls twice a
    // strobe (the period timer's and the capture timer's).
    void change_line(int irq, bool level)
    {
        lines_[irq] = level;
        if (level) {
            set_pending(16 + irq);
        }
    }
    bool takeable(int exception) const
    {
        if (!pending_[exception] || active_[exception]) {
            return false;
        }
        return exception < 16 || enabled_[exception - 16];
    }
    // Most changes pend or take one exception: the best one is then updated
    // in place, and only losing the best one (or a change of priorities)
    // needs the full search again.
    void refresh(int exception)
    {
        const bool on = takeable(exception);
        set(takeable_, exception, on);
        if (dirty_) {
            return;
        }
        if (on) {
            consider(exception);
        } else if (exception == best_) {
            // Mostly the one that is taken was the only takeable one: then
            // there is nothing to search for.
            if ((takeable_[0] | takeable_[1] | takeable_[2]) == 0) {
                best_ = 0;
                best_priority_ = kThreadPriority;
                best_key_ = kNoKey;
                bar_ = kThreadPriority;
            } else {
                mark_dirty();
            }
        }
    }
    // A takeable exception competes with the best one: by group priority,
    // then the whole priority byte, then the number, all in its key.
    void consider(int exception)
    {
        if (key_[exception] < best_key_) {
            best_key_ = key_[exception];
            best_ = exception;
            best_priority_ = group_[exception];
            bar_ = group_[exception];
        }
    }
    // The group priority and the key of an exception, kept from the
    // priority bytes and PRIGROUP when they are written.
    void rekey(int exception);
    void rekey_all();
    static constexpr uint32_t kNoKey = UINT32_MAX;
    void mark_dirty()
    {
        dirty_ = true;
        bar_ = INT_MIN;
    }

    using Bits = std::array<uint64_t, 3>;  // one bit per exception number
    static void set(Bits& b, int e, bool on)
    {
        if (on) b[e >> 6] |= 1ULL << (e & 63);
        else b[e >> 6] &= ~(1ULL << (e & 63));
    }

    std::array<bool, kExceptionCount> pending_{};
    std::array<bool, kExceptionCount> active_{};
    std::array<bool, kIrqCount> enabled_{};
    Bits takeable_{};  // pending, enabled and not active: what recompute looks at
    std::array<bool, kIrqCount> lines_{};
    std::array<uint8_t, kExceptionCount> priority_{};
    std::array<uint64_t, kExceptionCount> taken_{};
    unsigned prigroup_ = 0;
    bool dirty_ = true;
    int best_ = 0;
    int best_priority_ = kThreadPriority;
    uint32_t best_key_ = kNoKey;  // the best one's key
    std::array<int, kExceptionCount> group_{};
    std::array<uint32_t, kExceptionCount> key_{};
    // best_priority_, or below every priority while dirty: may_preempt's
    // one comparison.
    int bar_ = INT_MIN;
};

}  // namespace sim
