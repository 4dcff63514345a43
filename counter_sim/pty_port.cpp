#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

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
bool PtyPort::reader_present()
{
    pollfd p{master_, POLLOUT, 0};
    const bool present = poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    if (had_reader_ && !present) {
        tcflush(master_, TCIOFLUSH);  // what the last reader left unread goes with it
    }
    had_reader_ = present;
    return present;
}

void PtyPort::write(const std::string& bytes)
{
    if (!keep_ && !reader_present()) {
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

}  // namespace counter
