// A firmware image read from its ELF file: the loadable segments at their
// load addresses, and the symbol table (the session finds the firmware's
// variables by name, fault reports name the handler).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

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
    // Throws std::runtime_error naming what is wrong with the file.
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
