/*
 * Translates between the emulated core's registers and the hex text of GDB's packets, and builds
 * the two XML documents that tell GDB which registers and memory the target has. One table of
 * registers drives the description, the whole-set transfers and the single-register ones, so a
 * register's index means the same in each. Reads and writes go straight to the core passed in; the
 * only state kept here is the table and the two texts, each built on first use and unchanged
 * afterwards. Faults are turned into signal numbers by searching their message text.
 */
#include "gdb_target.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gdb_packet.h"

namespace counter::gdb {

namespace {

struct Register {
    std::string name;
    // Passed to debug_register and set_debug_register; GDB never sees it, since its own number for
    // the register is the table index.
    int id;        // the instruction emulator's
    // Either 32 or 64: the code moves values through a uint64_t and eight-byte buffers, so a wider
    // register would overrun them.
    int bits;
    const char* type;
    const char* group;
};

// In the order of the description: its regnum is the index here.
const std::vector<Register>& registers()
{
    // Order is part of the protocol here: moving or inserting an entry renumbers those after it
    // and shifts their place in the full register dump. The table has 40 entries, numbered 0 to
    // 39.
    static const std::vector<Register> table = [] {
        std::vector<Register> t;
        const int core[13] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                              UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                              UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};
        for (int i = 0; i < 13; ++i) {
            t.push_back({"r" + std::to_string(i), core[i], 32, "uint32", "general"});
        }
        t.push_back({"sp", UC_ARM_REG_SP, 32, "data_ptr", "general"});
        t.push_back({"lr", UC_ARM_REG_LR, 32, "int", "general"});
        t.push_back({"pc", UC_ARM_REG_PC, 32, "code_ptr", "general"});
        t.push_back({"xpsr", UC_ARM_REG_XPSR, 32, "int", "general"});
        t.push_back({"msp", UC_ARM_REG_MSP, 32, "data_ptr", "system"});
        t.push_back({"psp", UC_ARM_REG_PSP, 32, "data_ptr", "system"});
        t.push_back({"primask", UC_ARM_REG_PRIMASK, 32, "uint32", "system"});
        t.push_back({"basepri", UC_ARM_REG_BASEPRI, 32, "uint32", "system"});
        t.push_back({"faultmask", UC_ARM_REG_FAULTMASK, 32, "uint32", "system"});
        t.push_back({"control", UC_ARM_REG_CONTROL, 32, "uint32", "system"});
        for (int i = 0; i < 16; ++i) {
            // Adding i to the first id relies on the emulator numbering its D registers
            // consecutively.
            t.push_back({"d" + std::to_string(i), UC_ARM_REG_D0 + i, 64, "ieee_double", "float"});
        }
        t.push_back({"fpscr", UC_ARM_REG_FPSCR, 32, "int", "float"});
        return t;
    }();
    return table;
}

// Indices into the table where its second and third groups start: r0 to r12, sp, lr, pc and xpsr
// fill 0 to 16, the six from msp to control fill 17 to 22, and d0 follows at 23. A register added
// to an earlier group must move these too, or it is described under the wrong feature.
constexpr std::size_t kFirstSystem = 17, kFirstFp = 23;
// xPSR's T bit: the core runs Thumb code only, and shows it set.
constexpr uint64_t kThumbBit = 1u << 24;

std::string value_hex(const emu::CortexM7& core, const Register& r)
{
    uint8_t bytes[8];
    uint64_t v = core.debug_register(r.id);
    if (r.id == UC_ARM_REG_XPSR) {
        v |= kThumbBit;  // the instruction emulator's state may not have it before the first run
    }
    // The copy keeps the host's byte order, so this needs a little-endian host; a 32-bit register
    // then uses just the first four bytes.
    std::memcpy(bytes, &v, sizeof bytes);  // little-endian, as the target
    return to_hex(bytes, static_cast<std::size_t>(r.bits / 8));
}

// The value the hex gives the register; false if it is not one it can hold
// (the T bit off would leave a core that cannot execute).
bool parse_value(const Register& r, const std::string& hex, uint64_t& v)
{
    std::vector<uint8_t> bytes;
    if (!from_hex(hex, bytes) || bytes.size() != static_cast<std::size_t>(r.bits / 8)) {
        return false;
    }
    // Cleared first because a 32-bit register fills only the low four bytes of v.
    v = 0;
    std::memcpy(&v, bytes.data(), bytes.size());
    // For xpsr, 0x61000000 is accepted and 0x60000000 refused; other registers take any value of
    // the right length.
    return r.id != UC_ARM_REG_XPSR || (v & kThumbBit) != 0;
}

}  // namespace

const std::string& target_description()
{
    static const std::string xml = [] {
        std::string s =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
            "<architecture>arm</architecture>\n";
        // Covers the half-open range from `from` up to but not including `to`, so consecutive
        // calls can share a boundary without repeating or losing a register.
        auto feature = [&](const char* name, std::size_t from, std::size_t to) {
            s += std::string("<feature name=\"") + name + "\">\n";
            for (std::size_t i = from; i < to; ++i) {
                const Register& r = registers()[i];
                s += "  <reg name=\"" + r.name + "\" bitsize=\"" + std::to_string(r.bits) + "\" regnum=\"" +
                     std::to_string(i) + "\" type=\"" + r.type + "\" group=\"" + r.group + "\"/>\n";
            }
            s += "</feature>\n";
        };
        // GDB recognises these feature names and looks for particular register names inside each,
        // so neither can be changed freely.
        feature("org.gnu.gdb.arm.m-profile", 0, kFirstSystem);
        feature("org.gnu.gdb.arm.m-system", kFirstSystem, kFirstFp);
        feature("org.gnu.gdb.arm.vfp", kFirstFp, registers().size());
        s += "</target>\n";
        return s;
    }();
    return xml;
}

const std::string& memory_map()
{
    static const std::string xml = [] {
        struct Region {
            uint32_t base, size;
            bool flash;
        };
        // Once GDB has a memory map it refuses, by default, addresses outside it, so a region left
        // out here cannot be inspected.
        std::vector<Region> regions{{emu::kFlash.base, emu::kFlash.size, true},
                                    {emu::kDtcm.base, emu::kDtcm.size, false},
                                    {emu::CortexM7::kPeripheralBase, emu::CortexM7::kPeripheralSpan, false},
                                    {emu::CortexM7::kSystemBase, emu::CortexM7::kSystemSpan, false}};
        for (const emu::MemoryRegion& r : emu::kPlainRam) {
            regions.push_back({r.base, r.size, false});
        }
        // The list above is not in address order and the plain RAMs are appended last; sorting
        // gives the map ascending start addresses.
        std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.base < b.base; });
        std::string s = "<?xml version=\"1.0\"?>\n<memory-map>\n";
        // The flash entry is the longest text, at most 128 characters with every number at eight
        // hex digits, so it fits; longer wording needs a larger buffer.
        char line[160];
        for (const Region& r : regions) {
            if (r.flash) {
                std::snprintf(line, sizeof line,
                              "  <memory type=\"flash\" start=\"0x%08x\" length=\"0x%x\">\n"
                              "    <property name=\"blocksize\">0x%x</property>\n  </memory>\n",
                              r.base, r.size, kFlashBlock);
            } else {
                std::snprintf(line, sizeof line, "  <memory type=\"ram\" start=\"0x%08x\" length=\"0x%x\"/>\n", r.base,
                              r.size);
            }
            s += line;
        }
        s += "</memory-map>\n";
        return s;
    }();
    return xml;
}

std::string read_registers(const emu::CortexM7& core)
{
    std::string hex;
    for (const Register& r : registers()) {
        hex += value_hex(core, r);
    }
    return hex;
}

bool write_registers(emu::CortexM7& core, const std::string& hex)
{
    // Two hex digits a byte, hence bits / 4: 23 registers of 8 digits, 16 of 16 and fpscr's 8 make
    // 448. Checking the total first keeps every substr below within the string.
    std::size_t size = 0;
    for (const Register& r : registers()) {
        size += static_cast<std::size_t>(r.bits / 4);
    }
    if (hex.size() != size) {
        return false;
    }
    // All or none.
    std::vector<uint64_t> values;
    std::size_t at = 0;
    for (const Register& r : registers()) {
        const std::size_t digits = static_cast<std::size_t>(r.bits / 4);
        // Parsed values are only collected here; the core is first touched after the last one has
        // passed, so a bad xpsr in the middle changes nothing.
        if (!parse_value(r, hex.substr(at, digits), values.emplace_back())) {
            return false;
        }
        at += digits;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        core.set_debug_register(registers()[i].id, values[i]);
    }
    return true;
}

bool read_register(const emu::CortexM7& core, uint32_t number, std::string& hex)
{
    // The number is unsigned, so this one comparison bounds it: 39 is fpscr, 40 is refused and
    // leaves `hex` as it was.
    if (number >= registers().size()) {
        return false;
    }
    hex = value_hex(core, registers()[number]);
    return true;
}

bool write_register(emu::CortexM7& core, uint32_t number, const std::string& hex)
{
    uint64_t v = 0;
    // The bound must be tested first, as the parse on its right already indexes the table.
    if (number >= registers().size() || !parse_value(registers()[number], hex, v)) {
        return false;
    }
    core.set_debug_register(registers()[number].id, v);
    return true;
}

int fault_signal(const emu::Fault& fault)
{
    // GDB's own numbers: SIGILL 4, SIGTRAP 5, SIGABRT 6, SIGBUS 10, SIGSEGV 11.
    const std::string& w = fault.what;
    // Matching is case-sensitive and the first hit below wins, so rewording a fault's message can
    // change the signal GDB reports.
    auto has = [&](const char* text) { return w.find(text) != std::string::npos; };
    if (has("breakpoint instruction")) return 5;
    if (has("UsageFault") || has("undefined") || has("SVC")) return 4;
    if (has("bus fault") || has("BusFault")) return 10;
    if (has("emulation")) return 6;
    return 11;  // a fault handler entered, a stack overflow, a broken vector
}

}  // namespace counter::gdb
