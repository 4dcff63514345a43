// Division of 64-bit integers by a divisor fixed in advance: a multiply by
// its kept reciprocal and at most one correction, in place of the
// processor's divide, whose latency lies on the strobe's path.
#pragma once
#include <cstdint>

namespace sim {

class WholeDivider {
public:
    WholeDivider() = default;
    // d >= 1.
    explicit WholeDivider(uint64_t d) : d_(d), inverse_(UINT64_MAX / d) {}
    uint64_t divisor() const { return d_; }

    // n / d, and n % d in `remainder`. With 2^64 / d - 1 <= inverse <= 2^64 / d,
    // n / d - 1 < n * inverse / 2^64 <= n / d: the estimate's floor is the
    // quotient or one less.
    uint64_t quotient(uint64_t n, uint64_t& remainder) const
    {
        uint64_t q = static_cast<uint64_t>((static_cast<unsigned __int128>(n) * inverse_) >> 64);
        uint64_t r = n - q * d_;
        if (r >= d_) {
            ++q;
            r -= d_;
        }
        remainder = r;
        return q;
    }

private:
    uint64_t d_ = 1;
    uint64_t inverse_ = UINT64_MAX;
};

}  // namespace sim
