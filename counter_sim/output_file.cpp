/*
 * Wraps one output stream, either a named file or stdout for "-", and remembers its first write
 * error. Opening and emptying throw at once, while writes only record a failure, which check() or
 * close() later throws. Opening leaves old content in place until truncate() is called, and
 * discard() removes only a file that was not there before.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace counter {

OutputFile::OutputFile(const char* option, const std::string& path) : option_(option), path_(path)
{
    if (path == "-") {
        file_ = stdout;
        return;
    }
    // The look at the path must come before open, which creates the file and would hide whether it
    // existed.
    struct stat st {};
    created_ = ::stat(path.c_str(), &st) != 0;
    if (!created_ && S_ISDIR(st.st_mode)) {
        throw OutputError(option_ + " '" + path_ + "': cannot open: " + std::strerror(EISDIR), true);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || (file_ = ::fdopen(fd, "wb")) == nullptr) {
        // errno is saved because close may overwrite it.
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw OutputError(option_ + " '" + path_ + "': cannot open: " + std::strerror(error), true);
    }
}

void OutputFile::truncate()
{
    struct stat st {};
    if (file_ == nullptr || file_ == stdout || ::fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;  // a device or a pipe has nothing to empty
    }
    if (::ftruncate(fileno(file_), 0) != 0) {
        throw OutputError(option_ + " '" + path_ + "': cannot empty: " + std::strerror(errno), true);
    }
}

OutputFile::~OutputFile()
{
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
    }
}

// Later errors are dropped, as they usually follow from the first.
void OutputFile::failed(const char* what, int error)
{
    if (error_.empty()) {
        error_ = option_ + " '" + path_ + "': " + what + ": " + std::strerror(error);
    }
}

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
