// A pseudo-terminal that stands for the board's serial port: a terminal
// program opens its path as it would open the board's USB serial adapter.
// As on a serial line, what is sent while nobody has the port open is lost,
// unless it is asked to be kept.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace counter {

class PtyPort {
public:
    // Up to this much is kept while nobody reads; more is dropped.
    static constexpr std::size_t kKeptLimit = 64 * 1024;
    // A reader that flushes its input as it opens (pyserial, picocom) does
    // so within this time; one that has not by then (cat) never will.
    static constexpr std::chrono::milliseconds kOpening{300};

    // `link`: a symlink made to the pseudo-terminal (replacing an earlier
    // one), removed at the end; a path that is something else is an
    // OutputError. `keep`: bytes sent while nobody reads them wait for the
    // next reader, each reaching one reader once: handed over only after
    // the reader's flush as it opens, and what a reader leaves unread is kept
    // for the next one.
    explicit PtyPort(const std::string& link = "", bool keep = false);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& bytes);  // never blocks; drops when nobody reads
    // With `keep`: looks at the reader and hands it what was kept; to be
    // called often (between two slices of the run), not only on a write.
    void serve();
    uint64_t dropped() const { return dropped_; }

private:
    using Clock = std::chrono::steady_clock;
    bool reader_present();
    bool reader_flushed();
    void reader_left();
    void hand_over(Clock::time_point now);
    std::size_t empty_input();

    int master_ = -1;
    std::string path_, link_;
    bool keep_ = false;
    bool had_reader_ = false;
    uint64_t dropped_ = 0;
    // With `keep`: what waits for a reader, and the state of the present one.
    std::string kept_;
    bool opened_ = false;      // it has flushed, or had its time to
    Clock::time_point since_;  // it appeared, opened, or flushed again while opening
    std::string handed_;       // given to it since it opened, while a flush may still come
    std::string written_;      // the latest bytes written to it, for what it leaves unread
};

}  // namespace counter
