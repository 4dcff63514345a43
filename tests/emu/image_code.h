// A function of an image and its instructions, for the tests that place an
// interrupt before each instruction of one function in turn.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "elf_image.h"
#include "image_run.h"

namespace image_test {

struct Code {
    uint32_t start = 0, end = 0;
};

inline Code function(const emu::ElfImage& elf, const char* name)
{
    const emu::Symbol s = symbol(elf, name);
    return {s.value & ~1u, (s.value & ~1u) + s.size};
}

// The addresses of the instructions of [code), by their first halfwords (a
// literal pool inside the function's size reads as instructions that are
// never reached).
inline std::vector<uint32_t> instructions(const emu::ElfImage& elf, Code code)
{
    std::vector<uint32_t> out;
    for (uint32_t a = code.start; a + 2 <= code.end;) {
        uint16_t h = 0;
        if (!read_image(elf, a, &h, sizeof h)) {
            ADD_FAILURE() << "no code at " << a;
            break;
        }
        out.push_back(a);
        a += (h & 0xF800) >= 0xE800 ? 4 : 2;
    }
    return out;
}

}  // namespace image_test
