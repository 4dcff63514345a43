// This test process's own directory under the temporary directory: tests
// run side by side, and two checkouts may test at once on one machine. It is
// removed at exit when every test passed, and kept for a look when one failed.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace scratch {

class Directory {
public:
    Directory()
    {
        std::string pattern = testing::TempDir() + "counter_test_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a scratch directory from " << pattern;
        }
        path_ = pattern;
    }
    ~Directory()
    {
        if (testing::UnitTest::GetInstance()->Passed()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& dir()
{
    static const Directory d;
    return d.path();
}

// A file or directory in it.
inline std::string path(const std::string& name) { return dir() + "/" + name; }

}  // namespace scratch
