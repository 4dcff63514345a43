// A firmware image read from its ELF file: the loadable segments at their
// load addresses, and the symbol table (the session finds the firmware's
// variables by name, fault reports name the handler).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace emu {

// The image cannot be run: the file is unreadable, malformed, or does not fit
// the device. The message names the file and what is wrong.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Segment {
    uint32_t address;  // load (physical) address
    std::vector<uint8_t> bytes;  // file contents; the rest up to memory_size is zero
    uint32_t memory_size;
};

struct Symbol {
    std::string name;
    uint32_t value;
    uint32_t size;
    bool function;
    bool weak;
};

class ElfImage {
public:
    // Throws ImageError naming what is wrong with the file. Every count, size
    // and range of its headers is checked against the file and against the
    // device's memories before anything is allocated from it.
    static ElfImage load(const std::string& path);

    uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    std::optional<Symbol> find(const std::string& name) const;
    // The function whose code holds `address` (the Thumb bit ignored).
    const Symbol* function_at(uint32_t address) const;

private:
    uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<Symbol> symbols_;
};

}  // namespace emu
