/*
 * Opens the master side of a pseudo-terminal, sets it to raw bytes and passes the board's serial
 * output through it. The constructor prepares everything and throws if the terminal cannot be
 * opened or named. After that, write() sends what the terminal's buffer takes and counts the rest
 * as dropped.
 */
#include "pty_port.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace counter {

PtyPort::PtyPort()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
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
    // Without this a full buffer would stall the simulation inside write(); F_GETFL first keeps
    // the flags already set.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPort::~PtyPort()
{
    if (master_ >= 0) {
        close(master_);
    }
}

void PtyPort::write(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // If 60 of 100 bytes went out before the buffer filled, 40 are counted here.
            dropped_ += bytes.size() - done;  // nobody reads: the buffer is full
            return;
        }
    }
}

}  // namespace counter
