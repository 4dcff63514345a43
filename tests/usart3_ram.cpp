/*
 * Finds file-scope variables of the running test program by name and hands out their live
 * addresses. The program's own ELF file is read once and kept; each lookup walks its section
 * headers to the symbol table, follows the FILE symbols to the wanted source, and adds the load
 * bias to the matching symbol's value. Usart3Ram::get() does this for each of its fields. The
 * program must keep its symbol table: a lookup that fails throws std::runtime_error.
 */
#include "usart3_ram.h"

#include <elf.h>
#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The file is read because the symbol table is normally not among the segments loaded into memory.
struct Image {
    std::vector<char> bytes;
    uintptr_t bias = 0;  // load address of the program minus its link address
};

const Image& image()
{
    static const Image img = [] {
        Image i;
        std::ifstream f("/proc/self/exe", std::ios::binary);
        i.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        // A file that could not be opened leaves bytes empty and ends up here too.
        if (i.bytes.size() < sizeof(Elf64_Ehdr)) {
            throw std::runtime_error("cannot read the test program's own image");
        }
        // The first object that the dynamic loader reports is the program itself.
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                *static_cast<uintptr_t*>(out) = info->dlpi_addr;
                // A nonzero result stops the iteration, so later shared libraries can't overwrite
                // the bias.
                return 1;
            },
            &i.bias);
        return i;
    }();
    return img;
}

template <class T>
const T& at(const Image& img, std::size_t offset)
{
    // Offsets come from the file itself, so each is checked against its size before use. The
    // returned reference points into img.bytes and lives as long as the image.
    if (offset + sizeof(T) > img.bytes.size()) {
        throw std::runtime_error("the test program's symbol table is truncated");
    }
    return *reinterpret_cast<const T*>(img.bytes.data() + offset);
}

}  // namespace

volatile void* firmware_static(const char* file, const char* name, std::size_t size)
{
    const Image& img = image();
    const auto& eh = at<Elf64_Ehdr>(img, 0);
    // A static of namespace scope is either spelled plainly or as _ZL<length><name>.
    const std::string mangled = "_ZL" + std::to_string(std::strlen(name)) + name;
    for (unsigned s = 0; s < eh.e_shnum; ++s) {
        const auto& sh = at<Elf64_Shdr>(img, eh.e_shoff + std::size_t{s} * eh.e_shentsize);
        if (sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        // sh_link of a symbol table is the section index of the string table holding its names.
        const auto& strtab = at<Elf64_Shdr>(img, eh.e_shoff + std::size_t{sh.sh_link} * eh.e_shentsize);
        const char* strings = img.bytes.data() + strtab.sh_offset;
        bool in_file = false;
        for (std::size_t off = sh.sh_offset; off + sizeof(Elf64_Sym) <= sh.sh_offset + sh.sh_size;
             off += sizeof(Elf64_Sym)) {
            const auto& sym = at<Elf64_Sym>(img, off);
            const char* sym_name = strings + sym.st_name;
            // Local symbols follow the FILE symbol of the source they come from.
            if (ELF64_ST_TYPE(sym.st_info) == STT_FILE) {
                in_file = std::strcmp(sym_name, file) == 0;
                continue;
            }
            if (!in_file || ELF64_ST_TYPE(sym.st_info) != STT_OBJECT) {
                continue;
            }
            // For ser_status the two accepted spellings are ser_status and _ZL10ser_status.
            if (mangled != sym_name && std::strcmp(name, sym_name) != 0) {
                continue;
            }
            // The caller casts the address to a type of this size, so a changed declaration must
            // stop the test here.
            if (sym.st_size != size) {
                throw std::runtime_error(std::string(name) + " has " + std::to_string(sym.st_size) +
                                         " bytes, not " + std::to_string(size));
            }
            // st_value is the link-time address: with a bias of 0x555555554000, 0x4040 becomes
            // 0x555555558040.
            return reinterpret_cast<volatile void*>(img.bias + sym.st_value);
        }
    }
    throw std::runtime_error(std::string("no variable ") + name + " in " + file);
}

Usart3Ram Usart3Ram::get()
{
    constexpr const char* f = "usart3.cpp";
    // The order must match the field order in Usart3Ram; swapping two entries of one type would
    // still compile and pass the size check.
    return {
        firmware_static_as<uint8_t[256]>(f, "usart3_tx_puffer"),
        firmware_static_as<uint32_t>(f, "usart3_tx_schreib_zeiger"),
        firmware_static_as<uint32_t>(f, "usart3_tx_lese_zeiger"),
        firmware_static_as<uint8_t[256]>(f, "usart3_rx_puffer"),
        firmware_static_as<uint32_t>(f, "usart3_rx_schreib_zeiger"),
        firmware_static_as<uint32_t>(f, "usart3_rx_lese_zeiger"),
        firmware_static_as<uint8_t>(f, "ser_status"),
    };
}
