// A pseudo-terminal that stands for the board's serial port: a terminal
// program opens its path as it would open the board's USB serial adapter.
// As on a serial line, what is sent while nobody has the port open is lost,
// unless it is asked to be kept.
#pragma once
#include <cstdint>
#include <string>

namespace counter {

class PtyPort {
public:
    // `link`: a symlink made to the pseudo-terminal (replacing an earlier
    // one), removed at the end; a path that is something else is an
    // OutputError. `keep`: bytes sent while nobody has it open wait for the
    // first reader.
    explicit PtyPort(const std::string& link = "", bool keep = false);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& bytes);  // never blocks; drops when nobody reads
    uint64_t dropped() const { return dropped_; }

private:
    bool reader_present();

    int master_ = -1;
    std::string path_, link_;
    bool keep_ = false;
    bool had_reader_ = false;
    uint64_t dropped_ = 0;
};

}  // namespace counter
