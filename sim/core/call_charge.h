// Where the firmware's function entries inside a handler charge their
// cycles. The core sets it while it runs a handler without a point hook and
// clears it otherwise; the host back-end's entry hook, which the build
// inlines into every firmware function, reads it. Plain data, so that the
// firmware's files include nothing of the core.
#pragma once

namespace sim {

struct CallCharge {
    unsigned* owed = nullptr;            // the core's cycles owed by entries; null: an entry is a full point
    const unsigned* cycles = nullptr;    // what one entry costs
};

inline CallCharge call_charge;

}  // namespace sim
