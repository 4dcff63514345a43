/*
 * Turns an ELF file into an entry address, a list of segments and a list of symbols, or throws an
 * ImageError that begins with the path. The whole file is first read into memory, and header
 * fields are then fetched through a reader that checks each offset against the file's length.
 * Identity and header sizes are settled before the tables are walked, since later offsets are
 * computed from them. Segments are passed over twice, once to check and once to copy; symbols
 * follow. The two lookups at the end search the finished symbol list in table order.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device_memory.h"

namespace emu {

namespace {

// An image for 128 KiB of flash, with its symbols and debug information,
// stays far below this.
constexpr uint64_t kMaxFileSize = 64u << 20;
constexpr uint16_t kMaxProgramHeaders = 64;
// The ELF32 record sizes. The first three must match what the file states; the last is only the
// least length a file may have.
constexpr uint16_t kProgramHeaderSize = 32, kSectionHeaderSize = 40, kSymbolSize = 16, kHeaderSize = 52;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint16_t kMachineArm = 40, kTypeExecutable = 2;

// The format attribute has the compiler check the arguments against the text, and noreturn lets
// callers go on without a return of their own. Text past 255 characters is cut, but the path is
// joined on afterwards and stays whole.
[[noreturn]] void refuse(const std::string& path, const char* format, ...) __attribute__((format(printf, 2, 3)));
void refuse(const std::string& path, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    throw ImageError(path + ": " + text);
}

std::vector<uint8_t> read_whole(const std::string& path)
{
    // Looked at before it is opened, and opened without waiting: a FIFO's
    // open would wait for a writer, and a device's may do anything.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        refuse(path, "cannot open: %s", std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        refuse(path, "is a directory, not an ELF file");
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(path, "is not a regular file");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refuse(path, "cannot open: %s", std::strerror(errno));
    }
    std::vector<uint8_t> data;
    // Problems found while the descriptor is open are noted here and thrown only after the close,
    // because refuse() does not come back.
    const char* problem = nullptr;
    int error = 0;
    // Asked again of the open descriptor: the path may by now lead to another file than the one
    // looked at above.
    if (::fstat(fd, &st) != 0) {
        problem = "cannot read", error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        problem = "is a directory, not an ELF file";
    } else if (!S_ISREG(st.st_mode)) {
        problem = "is not a regular file";
    } else if (uint64_t(st.st_size) > kMaxFileSize) {
        problem = "is larger than an image for this device can be (64 MiB)";
    } else {
        data.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < data.size()) {
            // A read may deliver less than was asked for, so the loop goes on from what is done.
            const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // Zero bytes before the expected size means the file became shorter. That sets no
                // errno, so EIO is reported for it.
                problem = "cannot read", error = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (problem != nullptr) {
        if (error != 0) {
            refuse(path, "%s: %s", problem, std::strerror(error));
        }
        refuse(path, "%s", problem);
    }
    return data;
}

// ELF32 little-endian, as the arm toolchain writes it. Every read is bounded
// by the file.
struct Reader {
    const std::vector<uint8_t>& data;
    const std::string& path;

    // The offset is compared first so that the subtraction cannot wrap. In a file of 100 bytes, 4
    // bytes at 96 are held and 4 at 97 are not.
    bool holds(uint64_t offset, uint64_t size) const { return offset <= data.size() && size <= data.size() - offset; }
    void need(uint64_t offset, uint64_t size, const char* what) const
    {
        if (!holds(offset, size)) {
            refuse(path, "truncated ELF file: %s beyond its end", what);
        }
    }
    uint32_t u32(uint64_t offset) const
    {
        need(offset, 4, "a header");
        // Put together byte by byte, so neither the offset's alignment nor the host's byte order
        // matters. Each byte is widened before its shift, as a top byte of 0x80 or more would not
        // fit a signed int.
        return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
               uint32_t(data[offset + 3]) << 24;
    }
    uint16_t u16(uint64_t offset) const
    {
        need(offset, 2, "a header");
        return uint16_t(data[offset] | data[offset + 1] << 8);
    }
};

// The range must fit in one region entirely: 0x20 bytes at 0x2001FFF0 start in DTCM but end past
// 0x20020000, which gives nullptr.
const MemoryRegion* region_of(uint64_t address, uint64_t size)
{
    if (kFlash.contains(address, size)) {
        return &kFlash;
    }
    if (kDtcm.contains(address, size)) {
        return &kDtcm;
    }
    for (const MemoryRegion& r : kPlainRam) {
        if (r.contains(address, size)) {
            return &r;
        }
    }
    return nullptr;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path)
{
    const std::vector<uint8_t> data = read_whole(path);
    const Reader r{data, path};
    // The literal is split because the hex escape would otherwise take the E as another digit.
    if (data.size() < 4 || std::memcmp(data.data(), "\x7f" "ELF", 4) != 0) {
        refuse(path, "not an ELF file");
    }
    // Past this check the fixed header fields read below are all within the file.
    if (data.size() < kHeaderSize) {
        refuse(path, "truncated ELF file: %zu bytes, shorter than its header", data.size());
    }
    if (data[4] != 1) {
        refuse(path, "a %s ELF file, not 32-bit", data[4] == 2 ? "64-bit" : "malformed");
    }
    if (data[5] != 1) {
        refuse(path, "a %s ELF file, not little-endian", data[5] == 2 ? "big-endian" : "malformed");
    }
    if (r.u16(18) != kMachineArm) {
        refuse(path, "not an ARM image (machine %u)", r.u16(18));
    }
    if (r.u16(16) != kTypeExecutable) {
        refuse(path, "not an executable (ELF type %u)", r.u16(16));
    }
    ElfImage image;
    image.entry_ = r.u32(24);

    const uint32_t phoff = r.u32(28), shoff = r.u32(32);
    const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);
    if (phnum == 0) {
        refuse(path, "no program headers");
    }
    if (phnum > kMaxProgramHeaders) {
        refuse(path, "%u program headers, more than the %u an image has room for", phnum, kMaxProgramHeaders);
    }
    if (phentsize != kProgramHeaderSize) {
        refuse(path, "program header size %u, not %u", phentsize, kProgramHeaderSize);
    }
    r.need(phoff, uint64_t(phnum) * phentsize, "the program headers");
    // A file without section headers is accepted; it just yields no symbols.
    if (shnum != 0) {
        if (shentsize != kSectionHeaderSize) {
            refuse(path, "section header size %u, not %u", shentsize, kSectionHeaderSize);
        }
        r.need(shoff, uint64_t(shnum) * shentsize, "the section headers");
    }

    // Checked first, allocated after: nothing is taken from a refused file.
    for (uint16_t pass = 0; pass < 2; ++pass) {
        for (uint16_t i = 0; i < phnum; ++i) {
            const uint64_t ph = phoff + uint64_t(i) * phentsize;
            if (r.u32(ph) != kPtLoad) {
                continue;
            }
            const uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), paddr = r.u32(ph + 12),
                           filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
            if (filesz == 0 && memsz == 0) {
                continue;
            }
            if (pass == 1) {
                // Kept under the load address, not the run address. Data with vaddr 0x20000000 and
                // paddr 0x08004000 is checked against DTCM and flash, and stored as 0x08004000.
                // The offsets need no check here, as the first pass made it for the same header.
                image.segments_.push_back(
                    {paddr, std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + filesz), memsz});
                continue;
            }
            r.need(offset, filesz, "a segment's contents");
            if (filesz > memsz) {
                refuse(path, "segment %u holds 0x%X bytes of file contents in 0x%X bytes of memory", i, filesz, memsz);
            }
            if (region_of(vaddr, memsz) == nullptr) {
                refuse(path, "segment %u (0x%X bytes at 0x%08X) lies outside the device's memories", i, memsz, vaddr);
            }
            // A segment with no file contents, such as zeroed variables, loads nothing, so its
            // load address is not looked at.
            if (filesz != 0 && !kFlash.contains(paddr, filesz)) {
                refuse(path, "segment %u loads 0x%X bytes at 0x%08X, outside the flash", i, filesz, paddr);
            }
        }
    }
    if (image.segments_.empty()) {
        refuse(path, "no loadable segment");
    }

    for (uint16_t i = 0; i < shnum; ++i) {
        const uint64_t sh = shoff + uint64_t(i) * shentsize;
        if (r.u32(sh + 4) != kShtSymtab) {
            continue;
        }
        const uint32_t sym_off = r.u32(sh + 16), sym_size = r.u32(sh + 20), link = r.u32(sh + 24);
        const uint32_t entsize = r.u32(sh + 36);
        if (entsize != kSymbolSize) {
            refuse(path, "symbol size %u, not %u", entsize, kSymbolSize);
        }
        // The index must be in range before it is used: only then does the string section's header
        // lie in the table checked above.
        if (link >= shnum) {
            refuse(path, "the symbol table names string section %u of %u", link, shnum);
        }
        r.need(sym_off, sym_size, "the symbol table");
        const uint64_t strsh = shoff + uint64_t(link) * shentsize;
        const uint32_t str_off = r.u32(strsh + 16), str_size = r.u32(strsh + 20);
        r.need(str_off, str_size, "the symbol names");
        // Starts at the second entry, since ELF reserves the first as a null symbol. An incomplete
        // last entry is left out: a size of 40 gives only the entry at 16.
        for (uint32_t s = entsize; s + entsize <= sym_size; s += entsize) {
            const uint64_t e = sym_off + s;
            const uint32_t name = r.u32(e);
            const uint8_t info = data[e + 12];
            // The low four bits are the type, the high four the binding: 0x12 is a global
            // function, 0x22 a weak one.
            const uint8_t type = info & 0xF, bind = info >> 4;
            if (name == 0 || name >= str_size || type > 2) {  // untyped, objects and functions
                continue;
            }
            const char* text = reinterpret_cast<const char*>(data.data() + str_off + name);
            // The length is limited to the rest of the string section, so a last name without a
            // terminator ends there.
            image.symbols_.push_back({std::string(text, strnlen(text, str_size - name)), r.u32(e + 4),
                                      r.u32(e + 8), type == 2, bind == 2});
        }
    }
    return image;
}

// Returns a copy of the first symbol with exactly this name; later ones of the same name, such as
// statics of several sources, are not reached.
std::optional<Symbol> ElfImage::find(const std::string& name) const
{
    for (const Symbol& s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

// The pointer leads into this image's own list and is good only as long as that list lives. Where
// functions overlap or share an address, the first in the table is returned.
const Symbol* ElfImage::function_at(uint32_t address) const
{
    address &= ~1u;
    for (const Symbol& s : symbols_) {
        const uint32_t start = s.value & ~1u;
        // A function of size 0 counts as one halfword: with value 0x08000101 it matches 0x08000100
        // and 0x08000101, but not 0x08000102.
        if (s.function && address >= start && address < start + (s.size ? s.size : 2)) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace emu
