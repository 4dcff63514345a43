// A pseudo-terminal that stands for the board's serial port: a terminal
// program opens its path as it would open the board's USB serial adapter.
#pragma once
#include <cstdint>
#include <string>

namespace counter {

class PtyPort {
public:
    PtyPort();
    ~PtyPort();
    const std::string& path() const { return path_; }
    void write(const std::string& bytes);  // never blocks; drops when nobody reads
    uint64_t dropped() const { return dropped_; }

private:
    int master_ = -1;
    std::string path_;
    uint64_t dropped_ = 0;
};

}  // namespace counter
