#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "output_file.h"

namespace counter {

PtyPort::PtyPort(const std::string& link, bool keep) : keep_(keep)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        const std::string why = std::strerror(errno);
        if (master_ >= 0) {
            close(master_);
        }
        throw std::runtime_error("cannot open a pseudo-terminal: " + why);
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        close(master_);
        throw std::runtime_error("cannot name the pseudo-terminal");
    }
    path_ = name;
    // Raw bytes, as the board sends them: no translation of CR or LF.
    termios tio{};
    if (tcgetattr(master_, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(master_, TCSANOW, &tio);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Packet mode: the master learns when the reader flushes its input,
    // which would throw away what was kept for it.
    int on = 1;
    if (keep_ && ioctl(master_, TIOCPKT, &on) != 0) {
        const std::string why = std::strerror(errno);
        close(master_);
        throw std::runtime_error("cannot put the pseudo-terminal in packet mode: " + why);
    }
    // Opened and closed once, the master reports a hang-up until a reader
    // opens it (never opened, it does not).
    const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        close(slave);
    }
    if (!link.empty()) {
        // An earlier run's link is replaced; anything else at the path is the user's.
        struct stat st {};
        const bool exists = lstat(link.c_str(), &st) == 0;
        int error = 0;
        if (exists && !S_ISLNK(st.st_mode)) {
            error = EEXIST;
        } else if ((exists && unlink(link.c_str()) != 0) || symlink(path_.c_str(), link.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            close(master_);
            throw OutputError("--pty-link '" + link + "': cannot link: " +
                                  (error == EEXIST ? std::string("exists and is not a symlink") : std::strerror(error)),
                              true);
        }
        link_ = link;
    }
}

PtyPort::~PtyPort()
{
    if (!link_.empty()) {
        unlink(link_.c_str());
    }
    if (master_ >= 0) {
        close(master_);
    }
}

// The master side hangs up while no process has the terminal's path open.
static bool hung_up(int master)
{
    pollfd p{master, POLLOUT, 0};
    return poll(&p, 1, 0) < 0 || (p.revents & POLLHUP);
}

bool PtyPort::reader_present()
{
    const bool present = !hung_up(master_);
    if (had_reader_ && !present) {
        tcflush(master_, TCIOFLUSH);  // what the last reader left unread goes with it
    }
    had_reader_ = present;
    return present;
}

void PtyPort::write(const std::string& bytes)
{
    if (keep_) {
        serve();  // a flush seen before these bytes are handed over
        const std::size_t room = kKeptLimit - std::min(kKeptLimit, kept_.size());
        kept_.append(bytes, 0, room);
        dropped_ += bytes.size() - std::min(room, bytes.size());
        if (had_reader_ && opened_) {
            hand_over(Clock::now());
        }
        return;
    }
    if (!reader_present()) {
        dropped_ += bytes.size();
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            dropped_ += bytes.size() - done;  // nobody reads: the buffer is full
            return;
        }
    }
}

void PtyPort::serve()
{
    if (!keep_) {
        return;
    }
    if (hung_up(master_)) {
        if (had_reader_) {
            reader_left();
        }
        return;
    }
    const Clock::time_point now = Clock::now();
    if (!had_reader_) {
        had_reader_ = true;
        opened_ = false;
        since_ = now;
    }
    const bool flushed = reader_flushed();
    if (flushed && opened_ && now - since_ < kOpening) {
        // Flushed again, or late, while still opening: what it was handed is
        // gone, but for what the flush missed on its way in; that goes too,
        // and all it was handed comes again.
        empty_input();
        kept_.insert(0, handed_);
        handed_.clear();
        since_ = now;
    } else if (!opened_ && (flushed || now - since_ >= kOpening)) {
        opened_ = true;
        since_ = now;
    }
    if (opened_) {
        hand_over(now);
    }
}

// What the reader sends is read and thrown away (the board's receive line
// is not connected); what matters are the flushes packet mode reports.
bool PtyPort::reader_flushed()
{
    bool flushed = false;
    char packet[512];
    for (;;) {
        const ssize_t n = read(master_, packet, sizeof packet);
        if (n > 0) {
            flushed |= packet[0] != TIOCPKT_DATA && (packet[0] & TIOCPKT_FLUSHREAD);
        } else if (!(n < 0 && errno == EINTR)) {
            return flushed;  // nothing more (EAGAIN), or nobody there (EIO)
        }
    }
}

void PtyPort::hand_over(Clock::time_point now)
{
    const bool opening = now - since_ < kOpening;
    if (!opening) {
        handed_.clear();
    }
    while (!kept_.empty()) {
        const ssize_t n = ::write(master_, kept_.data(), kept_.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // full: the rest waits
        }
        const std::size_t sent = static_cast<std::size_t>(n);
        if (opening) {
            handed_.append(kept_, 0, sent);
        }
        written_.append(kept_, 0, sent);
        if (written_.size() > 2 * kKeptLimit) {
            written_.erase(0, written_.size() - kKeptLimit);  // more than the terminal holds
        }
        kept_.erase(0, sent);
    }
}

// The terminal's input queue emptied from the slave's side, which a
// master cannot do; how much was in it.
std::size_t PtyPort::empty_input()
{
    const int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        return 0;  // taken for itself by the reader (TIOCEXCL): left as it is
    }
    int unread = 0;
    if (ioctl(slave, FIONREAD, &unread) != 0 || unread < 0) {
        unread = 0;
    }
    tcflush(slave, TCIFLUSH);
    reader_flushed();  // our own flush, not a reader's
    close(slave);
    return static_cast<std::size_t>(unread);
}

// What the reader left unread is taken back from the input queue, to wait
// for the next reader ahead of what came since.
void PtyPort::reader_left()
{
    const std::size_t n = std::min(empty_input(), written_.size());
    kept_.insert(0, written_, written_.size() - n, n);
    had_reader_ = false;
    opened_ = false;
    handed_.clear();
    written_.clear();
}

}  // namespace counter
