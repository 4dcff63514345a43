#include "output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace counter {

namespace {

std::atomic<bool> readers_given_up{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr int kPollMs = 100;  // how long a wait for a reader goes without looking at the stop
constexpr int kPollsAfterStop = 5;

// write() with SIGPIPE held back: a reader that went away is EPIPE, reported
// as the output's failure, rather than the end of the program.
ssize_t write_without_sigpipe(int fd, const char* bytes, std::size_t size)
{
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const ssize_t n = ::write(fd, bytes, size);
    const int error = errno;
    if (n < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);  // the signal this write raised
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

}  // namespace

void stop_waiting_for_readers() { readers_given_up.store(true, std::memory_order_relaxed); }

OutputFile::OutputFile(const char* option, const std::string& path) : option_(option), path_(path)
{
    if (path == "-") {
        file_ = stdout;
        return;
    }
    auto refuse = [&](const std::string& why) { throw OutputError(option_ + " '" + path_ + "': cannot open: " + why, true); };
    struct stat st {};
    created_ = ::stat(path.c_str(), &st) != 0;
    if (!created_ && S_ISDIR(st.st_mode)) {
        refuse(std::strerror(EISDIR));
    }
    if (!created_ && S_ISBLK(st.st_mode)) {
        refuse("is a block device, not a file");
    }
    // Never waits: a FIFO without a reader is ENXIO at once.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENXIO && !created_ && S_ISFIFO(st.st_mode)) {
            refuse("no process has the FIFO open for reading (start its reader first)");
        }
        refuse(std::strerror(error));
    }
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    } else {
        stream_ = true;
    }
    file_ = ::fopencookie(this, "w", cookie_io_functions_t{nullptr, write_out, nullptr, close_out});
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (created_) {
            ::unlink(path_.c_str());
        }
        refuse(std::strerror(error));
    }
}

ssize_t OutputFile::write_once(const char* bytes, std::size_t size)
{
    return stream_ ? write_without_sigpipe(fd_, bytes, size) : ::write(fd_, bytes, size);
}

bool OutputFile::wait_writable()
{
    // Once the run is told to stop, the reader has half a second to take
    // what is under way; an output given up on waits no more.
    int after_stop = 0;
    while (!given_up_) {
        if (readers_given_up.load(std::memory_order_relaxed) && ++after_stop > kPollsAfterStop) {
            given_up_ = true;
            break;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int n = ::poll(&p, 1, kPollMs);
        if (n > 0) {
            return true;  // writable, or an error the next write reports
        }
        if (n < 0 && errno != EINTR) {
            failed("write failed", errno);
            return false;
        }
    }
    failed("write failed", "its reader took nothing more before the run was stopped");
    return false;
}

ssize_t OutputFile::write_out(void* self, const char* bytes, std::size_t size)
{
    OutputFile& f = *static_cast<OutputFile*>(self);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = f.write_once(bytes + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!f.wait_writable()) {
                return 0;
            }
        } else {
            const int error = n < 0 ? errno : EIO;
            f.failed("write failed", error);
            errno = error;
            return 0;  // the stream's error flag is set: its writer sees a failed call
        }
    }
    return static_cast<ssize_t>(size);
}

int OutputFile::close_out(void* self)
{
    OutputFile& f = *static_cast<OutputFile*>(self);
    const int fd = f.fd_;
    f.fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {  // after EINTR the descriptor is closed all the same
        f.failed("close failed", errno);
        return -1;
    }
    return 0;
}

void OutputFile::truncate()
{
    struct stat st {};
    if (file_ == nullptr || fd_ < 0 || stream_ || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;  // a device or a pipe has nothing to empty
    }
    if (::ftruncate(fd_, 0) != 0) {
        throw OutputError(option_ + " '" + path_ + "': cannot empty: " + std::strerror(errno), true);
    }
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
    }
}

void OutputFile::failed(const char* what, const std::string& why)
{
    if (error_.empty()) {
        error_ = option_ + " '" + path_ + "': " + what + ": " + why;
    }
}

void OutputFile::failed(const char* what, int error) { failed(what, std::string(std::strerror(error))); }

void OutputFile::write(const std::string& bytes)
{
    if (file_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        failed("write failed", errno);
    }
}

void OutputFile::print(const char* format, ...)
{
    if (file_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(file_, format, args);
    va_end(args);
    if (n < 0) {
        failed("write failed", errno);
    }
}

void OutputFile::flush()
{
    if (file_ == nullptr) {
        return;
    }
    // Clearing errno lets a failure that sets none be reported as EIO, not as some older error.
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        // The real reason was kept by write_out (for stdout: errno, if the
        // failure was this flush's).
        failed("write failed", errno != 0 ? errno : EIO);
    }
}

void OutputFile::check() const
{
    if (!error_.empty()) {
        throw OutputError(error_, false);
    }
}

void OutputFile::close()
{
    flush();
    if (file_ != nullptr && file_ != stdout) {
        errno = 0;
        if (std::fclose(file_) != 0) {
            failed("close failed", errno != 0 ? errno : EIO);
        }
    }
    // Cleared before check() can throw, so the destructor does not close the stream a second time.
    file_ = nullptr;
    check();
}

void OutputFile::discard()
{
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
        file_ = nullptr;
        if (created_) {
            ::unlink(path_.c_str());
        }
    }
}

}  // namespace counter
