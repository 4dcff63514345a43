// A file the user named on the command line for an output of the run. A
// failure to open, write or close it is reported with the option, the path
// and the system's reason. Writes never throw (they happen inside the
// board's callbacks): the first failure is kept, and check() raises it.
#pragma once
#include <cstdio>
#include <stdexcept>
#include <string>

namespace counter {

class OutputError : public std::runtime_error {
public:
    OutputError(const std::string& what, bool at_open) : std::runtime_error(what), at_open(at_open) {}
    bool at_open;  // the path cannot be used at all, rather than lost while running
};

class OutputFile {
public:
    // "-" is standard output. Throws OutputError (at_open) when it cannot be
    // opened. An existing file keeps its contents until truncate().
    OutputFile(const char* option, const std::string& path);
    ~OutputFile();  // closes without a word: close() is the path that reports
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Empties an existing file: once every output could be opened, so that
    // a refused run leaves the user's files as they were.
    void truncate();
    std::FILE* file() const { return file_; }
    void write(const std::string& bytes);
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void flush();
    // Throws OutputError when a write or a flush has failed.
    void check() const;
    // Flushes and closes, then check()s.
    void close();
    // A file this run created is removed (another output could not be opened).
    void discard();

    const std::string& path() const { return path_; }

private:
    void failed(const char* what, int error);

    std::string option_, path_;
    std::FILE* file_ = nullptr;
    bool created_ = false;  // did not exist before this run
    std::string error_;     // the first failure, empty while none
};

}  // namespace counter
