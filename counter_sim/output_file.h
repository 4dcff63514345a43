// A file the user named on the command line for an output of the run. A
// failure to open, write or close it is reported with the option, the path
// and the system's reason (the errno of the call that failed, also where a
// writer of file() only sees that its stream failed). Writes never throw
// (they happen inside the board's callbacks): the first failure is kept,
// and check() raises it.
//
// A FIFO, a terminal or a device is opened and written without blocking:
// a FIFO nobody reads is refused at once, and a write waits for a slow
// reader in short steps; once stop_waiting_for_readers() is called it waits
// half a second more, then gives the output up as lost. A reader that goes
// away is a write failure, not the end of the program.
#pragma once
#include <sys/types.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace counter {

class OutputError : public std::runtime_error {
public:
    OutputError(const std::string& what, bool at_open) : std::runtime_error(what), at_open(at_open) {}
    bool at_open;  // the path cannot be used at all, rather than lost while running
};

// From a signal handler: the run is ending, an output whose reader takes
// nothing more is given up on.
void stop_waiting_for_readers();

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
    void failed(const char* what, const std::string& why);
    void failed(const char* what, int error);
    // file()'s stream writes and closes through these (its cookie is this).
    static ssize_t write_out(void* self, const char* bytes, std::size_t size);
    static int close_out(void* self);
    ssize_t write_once(const char* bytes, std::size_t size);
    bool wait_writable();  // false: given up (a signal came), or poll failed

    std::string option_, path_;
    std::FILE* file_ = nullptr;
    int fd_ = -1;           // the descriptor under file_, this file's own (not for stdout)
    bool stream_ = false;   // a FIFO, a terminal, a device: written without blocking
    bool given_up_ = false;  // its reader took nothing after the run was told to stop
    bool created_ = false;  // did not exist before this run
    std::string error_;     // the first failure, empty while none
};

}  // namespace counter
