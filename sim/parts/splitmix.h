// The 64-bit finaliser the board's random draws are made from: each of
// them hashes its seed, its stream and its index into one number, so that
// a draw is the same whatever was asked before it.
#pragma once
#include <cstdint>

namespace sim {

inline uint64_t splitmix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace sim
