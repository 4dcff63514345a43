// A run's early end, asked for from a signal handler: a core that runs a
// slice of virtual time ends it at its next safe point (in thread mode,
// between handlers) as if its stop had come. A slice that began quick can
// meet a stretch the host runs a thousand times slower; the program that
// was told to end does not wait for it. Cleared by the program once the
// slice has ended, for what it still runs on purpose.
#pragma once
#include <atomic>

namespace sim {

inline std::atomic<bool> early_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

inline void request_early_stop() { early_stop.store(true, std::memory_order_relaxed); }
inline void clear_early_stop() { early_stop.store(false, std::memory_order_relaxed); }
inline bool early_stop_requested() { return early_stop.load(std::memory_order_relaxed); }

}  // namespace sim
