// Runs counter-sim on the host build or on the flashable image, and finds
// the image the target build made.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "../program_run.h"
#include "../scratch_dir.h"
#include "cortex_m7.h"
#include "elf_image.h"

namespace image_test {

using program_run::Outcome;
using program_run::read_file;

inline std::string scratch(const std::string& what)
{
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        c = c == '/' ? '_' : c;  // parameterised tests: Name/Case
    }
    return scratch::path(name + "_" + what);
}

inline Outcome counter_sim(const std::string& args, const std::string& tag)
{
    return program_run::run(std::string(COUNTER_SIM_PATH) + " " + args, scratch(tag + "_stderr"));
}

// A file the target build made: the environment variable its ctest sets
// names it (or, with `name`, the directory that holds it). Without it the
// tests are skipped, except in CI where it must be there.
inline std::string built_file_or_skip(const char* variable, const std::string& name, const std::string& missing)
{
    const char* value = std::getenv(variable);
    const bool ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    const std::string path = value == nullptr ? std::string() : name.empty() ? value : std::string(value) + "/" + name;
    if (path.empty() || read_file(path).empty()) {
        if (ci) {
            ADD_FAILURE() << missing;
        }
        return {};
    }
    return path;
}

inline std::string image_or_skip()
{
    return built_file_or_skip("COUNTER_IMAGE", "",
                              "no firmware image: COUNTER_IMAGE must name the target build's firmware.elf");
}

// A purpose-built test image (tests/emu/images).
inline std::string test_image_or_skip(const std::string& name)
{
    return built_file_or_skip("COUNTER_TEST_IMAGES", name,
                              "no test image " + name + ": COUNTER_TEST_IMAGES must name the target build's test_images");
}

// A symbol of the image. One the image lacks fails the test with its name
// (GoogleTest reports the exception) instead of reading through nothing.
inline emu::Symbol symbol(const emu::ElfImage& elf, const std::string& name)
{
    const std::optional<emu::Symbol> s = elf.find(name);
    if (!s) {
        throw std::runtime_error("the image has no symbol " + name);
    }
    return *s;
}

// Bytes of the image's file contents at a device address (flash: code and
// constants). False where no segment holds them all.
inline bool read_image(const emu::ElfImage& elf, uint32_t address, void* out, std::size_t size)
{
    for (const emu::Segment& s : elf.segments()) {
        if (address >= s.address && address - s.address + size <= s.bytes.size()) {
            std::memcpy(out, &s.bytes[address - s.address], size);
            return true;
        }
    }
    return false;
}

// A constant of the image, by its symbol.
inline void read_constant(const emu::ElfImage& elf, const char* name, void* out, std::size_t size)
{
    if (!read_image(elf, symbol(elf, name).value, out, size)) {
        ADD_FAILURE() << name << " is not in the image's flash";
    }
}

// A fault that stopped a test image fails the test, with what the core said.
inline void expect_no_fault(const emu::CortexM7& core)
{
    if (core.fault()) {
        ADD_FAILURE() << core.fault()->what << " at PC " << std::hex << core.fault()->pc << ": "
                      << core.fault()->detail;
    }
}

// A word of the image's RAM, by its symbol.
inline uint32_t ram_word(const emu::CortexM7& core, const emu::ElfImage& elf, const char* name)
{
    return core.read_ram<uint32_t>(symbol(elf, name).value);
}

}  // namespace image_test

#define IMAGE_OR_SKIP(var)                                                                 \
    const std::string var = image_test::image_or_skip();                                  \
    if (var.empty()) {                                                                     \
        GTEST_SKIP() << "no firmware image (COUNTER_IMAGE unset): build the target preset"; \
    }

#define TEST_IMAGE_OR_SKIP(var, name)                                                            \
    const std::string var = image_test::test_image_or_skip(name);                                \
    if (var.empty()) {                                                                           \
        GTEST_SKIP() << "no test image " << name << " (COUNTER_TEST_IMAGES unset): build the target preset"; \
    }
