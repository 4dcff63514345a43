// Runs counter-sim on the host build or on the flashable image, and finds
// the image the target build made.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace image_test {

struct Outcome {
    int status;
    std::string out, err;
};

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string scratch(const std::string& what)
{
    return testing::TempDir() + "image_test_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + what;
}

inline Outcome counter_sim(const std::string& args, const std::string& tag)
{
    const std::string err_file = scratch(tag + "_stderr");
    const std::string command = std::string(COUNTER_SIM_PATH) + " " + args + " 2>" + err_file;
    Outcome o{};
    std::FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        o.out.append(buf, n);
    }
    const int raw = pclose(p);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    o.err = read_file(err_file);
    return o;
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
