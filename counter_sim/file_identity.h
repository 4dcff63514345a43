// Which file a path on the command line names, however it is spelt: "./a",
// a symlink or a hard link to it are one file. Two outputs, or an output
// and the image, are refused when they name one file, before anything is
// opened.
#pragma once
#include <sys/types.h>

#include <string>

namespace counter {

struct FileIdentity {
    enum class Kind {
        file,     // an existing file that is no stream: a regular file, a folder
        stream,   // a terminal, a device such as /dev/null, a FIFO: shared by whoever writes to it
        entry,    // not there yet: the folder (device, inode) it would be made in and its name
        unknown,  // its folder cannot be found either: compared by the path's text
    };
    Kind kind = Kind::unknown;
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // entry: the name in the folder; unknown: the path

    bool operator==(const FileIdentity& other) const
    {
        return kind == other.kind && device == other.device && inode == other.inode && name == other.name;
    }
};

// What is written to through `path` (symlinks followed, a dangling one to
// where it would make its file).
FileIdentity file_written(const std::string& path);
// The directory entry `path` itself names, its last component not followed:
// what a symlink made or replaced at the path changes.
FileIdentity directory_entry(const std::string& path);
// An open descriptor's file (a standard stream).
FileIdentity open_file(int fd);

// Two outputs that would overwrite each other (or an output and the image):
// one file, or one entry to be made. Streams are shared, not overwritten.
bool overwrites(const FileIdentity& a, const FileIdentity& b);

}  // namespace counter
