// Which paths name one file, however they are spelt: the check that keeps
// counter-sim's outputs off each other and off the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "file_identity.h"
#include "scratch_dir.h"

namespace {

using counter::directory_entry;
using counter::file_written;
using counter::overwrites;

// A folder of its own: a file, a symlink and a hard link to it, a second
// file, a symlink to a file not yet made, and a symlink to the folder.
class FileIdentity : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = scratch::path(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ + "/sub");
        std::ofstream(at("file")) << "one";
        std::ofstream(at("other")) << "two";
        std::filesystem::create_symlink("file", at("symlink"));
        std::filesystem::create_hard_link(at("file"), at("hard"));
        std::filesystem::create_symlink("sub/made_later", at("dangling"));
        std::filesystem::create_directory_symlink("sub", at("sub_link"));
    }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

struct Pair {
    const char* a;
    const char* b;
    bool one_file;
};

TEST_F(FileIdentity, PathsThatNameOneFileAreOneHoweverSpelt)
{
    const Pair cases[] = {
        {"file", "file", true},
        {"file", "./file", true},
        {"file", "sub/../file", true},
        {"file", "symlink", true},
        {"file", "hard", true},
        {"symlink", "hard", true},
        {"file", "other", false},
        {"file", "sub", false},
        // Not made yet: the folder it would be made in, and its name.
        {"new", "./new", true},
        {"sub/new", "sub_link/new", true},
        {"new", "sub/new", false},
        {"new", "New", false},
        {"dangling", "sub/made_later", true},
        {"dangling", "sub_link/made_later", true},
        {"dangling", "made_later", false},
        // A folder that is not there: by the text alone.
        {"no/x", "no/x", true},
    };
    for (const Pair& c : cases) {
        EXPECT_EQ(overwrites(file_written(at(c.a)), file_written(at(c.b))), c.one_file) << c.a << " and " << c.b;
    }
}

// What a symlink made at a path replaces is the entry, not its target; a
// relative path is the working folder's.
TEST_F(FileIdentity, AnEntryIsTheNameNotWhatItPointsTo)
{
    EXPECT_FALSE(overwrites(directory_entry(at("symlink")), file_written(at("file"))));
    EXPECT_TRUE(overwrites(directory_entry(at("symlink")), directory_entry(at("./symlink"))));
    EXPECT_TRUE(overwrites(directory_entry(at("file")), file_written(at("hard"))));
    EXPECT_TRUE(overwrites(directory_entry(at("dangling")), directory_entry(at("sub_link/../dangling"))));

    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(dir_ + "/sub");
    const bool relative_new = overwrites(file_written("made_later"), file_written(at("dangling")));
    const bool relative_file = overwrites(file_written("../hard"), file_written(at("symlink")));
    std::filesystem::current_path(before);
    EXPECT_TRUE(relative_new);
    EXPECT_TRUE(relative_file);
}

// A terminal, /dev/null or a pipe is shared by whoever writes to it.
TEST_F(FileIdentity, StreamsAreSharedNotOverwritten)
{
    EXPECT_FALSE(overwrites(file_written("/dev/null"), file_written("/dev/null")));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string write_end = "/proc/self/fd/" + std::to_string(fds[1]);
    EXPECT_FALSE(overwrites(file_written(write_end), counter::open_file(fds[1])));
    close(fds[0]);
    close(fds[1]);
}

// The standard output redirected to a file is that file.
TEST_F(FileIdentity, AnOpenDescriptorIsItsFile)
{
    const int fd = open(at("file").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(overwrites(counter::open_file(fd), file_written(at("hard"))));
    EXPECT_FALSE(overwrites(counter::open_file(fd), file_written(at("other"))));
    close(fd);
}

}  // namespace
