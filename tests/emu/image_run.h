// Runs counter-sim on the host build or on the flashable image, and finds
// the image the target build made.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../program_run.h"

namespace image_test {

using program_run::Outcome;
using program_run::read_file;

inline std::string scratch(const std::string& what)
{
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        c = c == '/' ? '_' : c;  // parameterised tests: Name/Case
    }
    return testing::TempDir() + "image_test_" + name + "_" + what;
}

inline Outcome counter_sim(const std::string& args, const std::string& tag)
{
    return program_run::run(std::string(COUNTER_SIM_PATH) + " " + args, scratch(tag + "_stderr"));
}

// The image comes from the target build (COUNTER_IMAGE, set by its ctest).
// Without it these tests are skipped, except in CI where it must be there.
inline std::string image_or_skip()
{
    const char* path = std::getenv("COUNTER_IMAGE");
    const bool ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    if (path == nullptr || read_file(path).empty()) {
        if (ci) {
            ADD_FAILURE() << "no firmware image: COUNTER_IMAGE must name the target build's firmware.elf";
        }
        return {};
    }
    return path;
}

}  // namespace image_test

#define IMAGE_OR_SKIP(var)                                                                 \
    const std::string var = image_test::image_or_skip();                                  \
    if (var.empty()) {                                                                     \
        GTEST_SKIP() << "no firmware image (COUNTER_IMAGE unset): build the target preset"; \
    }
