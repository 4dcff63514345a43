#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace emu {

namespace {

// ELF32 little-endian, as the arm toolchain writes it.
struct Reader {
    const std::vector<uint8_t>& data;
    std::string path;

    void need(uint64_t offset, uint64_t size) const
    {
        if (offset + size > data.size()) {
            throw std::runtime_error(path + ": truncated ELF file");
        }
    }
    uint32_t u32(uint64_t offset) const
    {
        need(offset, 4);
        return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
               uint32_t(data[offset + 3]) << 24;
    }
    uint16_t u16(uint64_t offset) const
    {
        need(offset, 2);
        return uint16_t(data[offset] | data[offset + 1] << 8);
    }
};

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint16_t kMachineArm = 40;

}  // namespace

ElfImage ElfImage::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Reader r{data, path};
    if (data.size() < 6 || std::memcmp(data.data(), "\x7f" "ELF", 4) != 0 || data[4] != 1 || data[5] != 1) {
        throw std::runtime_error(path + ": not a 32-bit little-endian ELF file");
    }
    r.need(0, 52);
    if (r.u16(18) != kMachineArm) {
        throw std::runtime_error(path + ": not an ARM image");
    }
    ElfImage image;
    image.entry_ = r.u32(24);

    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);
    for (uint16_t i = 0; i < phnum; ++i) {
        const uint64_t ph = phoff + uint64_t(i) * phentsize;
        if (r.u32(ph) != kPtLoad) {
            continue;
        }
        const uint32_t offset = r.u32(ph + 4), paddr = r.u32(ph + 12), filesz = r.u32(ph + 16),
                       memsz = r.u32(ph + 20);
        if (filesz == 0 && memsz == 0) {
            continue;
        }
        r.need(offset, filesz);
        Segment s{paddr, std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + filesz), memsz};
        image.segments_.push_back(std::move(s));
    }

    for (uint16_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        if (r.u32(sh + 4) != kShtSymtab) {
            continue;
        }
        const uint32_t sym_off = r.u32(sh + 16), sym_size = r.u32(sh + 20), link = r.u32(sh + 24);
        const uint32_t entsize = r.u32(sh + 36);
        const uint64_t strsh = shoff + uint64_t(link) * shentsize;
        const uint32_t str_off = r.u32(strsh + 16), str_size = r.u32(strsh + 20);
        r.need(str_off, str_size);
        for (uint32_t s = entsize; entsize != 0 && s + entsize <= sym_size; s += entsize) {
            const uint64_t e = sym_off + s;
            const uint32_t name = r.u32(e);
            const uint8_t info = (r.need(e + 12, 1), data[e + 12]);
            const uint8_t type = info & 0xF, bind = info >> 4;
            if (name == 0 || name >= str_size || type > 2) {  // untyped, objects and functions
                continue;
            }
            const char* text = reinterpret_cast<const char*>(data.data() + str_off + name);
            image.symbols_.push_back({std::string(text, strnlen(text, str_size - name)), r.u32(e + 4),
                                      r.u32(e + 8), type == 2, bind == 2});
        }
    }
    return image;
}

std::optional<Symbol> ElfImage::find(const std::string& name) const
{
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

const Symbol* ElfImage::function_at(uint32_t address) const
{
    address &= ~1u;
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.value & ~1u;
        if (s.function && address >= start && address < start + (s.size ? s.size : 2)) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace emu
