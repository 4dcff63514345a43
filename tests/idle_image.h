// The smallest image counter-sim --image runs: a vector table whose reset
// handler is one branch to itself, and the symbols the session reads (in
// RAM, all zero). It runs for any number of seconds and prints nothing.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace idle_image {

inline void put32(std::string& b, std::size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void put16(std::string& b, std::size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

inline std::string bytes(uint32_t initial_sp = 0x20001000, uint32_t reset = 0x08000009)
{
    const char names[] = "\0F2_mess_status\0F2_ergebnis\0reg_ereignisse\0reg_n";
    const std::size_t code = 84, symtab = 96, symbols = 5, strtab = symtab + 16 * symbols,
                      shoff = (strtab + sizeof names + 3) & ~std::size_t(3);
    std::string b(shoff + 3 * 40, '\0');
    std::memcpy(&b[0], "\x7f" "ELF\x01\x01\x01", 7);
    put16(b, 16, 2);   // executable
    put16(b, 18, 40);  // ARM
    put32(b, 20, 1);
    put32(b, 24, reset);
    put32(b, 28, 52);  // one program header
    put32(b, 32, static_cast<uint32_t>(shoff));
    put16(b, 40, 52);
    put16(b, 42, 32);
    put16(b, 44, 1);
    put16(b, 46, 40);
    put16(b, 48, 3);  // null, .symtab, .strtab
    put32(b, 52, 1);  // PT_LOAD: 12 bytes at the start of the flash
    put32(b, 56, code);
    put32(b, 60, 0x08000000);
    put32(b, 64, 0x08000000);
    put32(b, 68, 12);
    put32(b, 72, 12);
    put32(b, 76, 5);
    put32(b, code, initial_sp);
    put32(b, code + 4, reset);
    put16(b, code + 8, 0xE7FE);  // b .
    // Symbols after the null one: name offset, value, size, info (a global object).
    const uint32_t name_at[] = {1, 16, 28, 43};
    for (uint32_t i = 0; i < 4; ++i) {
        const std::size_t e = symtab + 16 * (i + 1);
        put32(b, e, name_at[i]);
        put32(b, e + 4, 0x20000000 + 8 * i);
        put32(b, e + 8, i == 1 ? 8 : 4);
        b[e + 12] = 0x11;
    }
    std::memcpy(&b[strtab], names, sizeof names);
    const std::size_t sym = shoff + 40, str = shoff + 80;
    put32(b, sym + 4, 2);  // SHT_SYMTAB
    put32(b, sym + 16, static_cast<uint32_t>(symtab));
    put32(b, sym + 20, static_cast<uint32_t>(16 * symbols));
    put32(b, sym + 24, 2);  // its names in section 2
    put32(b, sym + 36, 16);
    put32(b, str + 4, 3);  // SHT_STRTAB
    put32(b, str + 16, static_cast<uint32_t>(strtab));
    put32(b, str + 20, sizeof names);
    return b;
}

}  // namespace idle_image
