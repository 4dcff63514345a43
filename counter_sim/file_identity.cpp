/*
 * Reduces a path or an open descriptor to a value that can be compared with another. What exists
 * is known by device and inode, what does not exist yet by its folder's device and inode plus its
 * name, and failing that by the path's text. file_written walks symlinks by hand once stat fails,
 * while directory_entry stops at the last component; overwrites then compares two results.
 */
#include "file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace counter {

namespace {

constexpr int kMaxLinks = 40;  // the kernel's own limit on a path's symlinks

FileIdentity unknown(const std::string& path)
{
    FileIdentity id;
    id.name = path;
    return id;
}

FileIdentity of(const struct stat& st)
{
    FileIdentity id;
    const bool stream = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
    id.kind = stream ? FileIdentity::Kind::stream : FileIdentity::Kind::file;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

// The folder part ("." for none) and the last component.
std::pair<std::string, std::string> split(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    // "/a" gives {"/", "a"}; "d/" gives {"d", ""}, and entry_in_folder turns that empty name into
    // an unknown.
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The name `path` would be made under, in the folder it is in.
FileIdentity entry_in_folder(const std::string& path, const std::string& spelt)
{
    const auto [folder, name] = split(path);
    struct stat st {};
    if (name.empty() || name == "." || name == ".." || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return unknown(spelt);
    }
    FileIdentity id;
    id.kind = FileIdentity::Kind::entry;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.name = name;
    return id;
}

}  // namespace

FileIdentity file_written(const std::string& path)
{
    std::string at = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            return of(st);
        }
        // Not there, or a symlink to nothing yet: opening it makes the file it points to.
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return entry_in_folder(at, path);
        }
        // The extra byte tells a complete target from a cut one: a full buffer means readlink may
        // have truncated it. Some filesystems report size 0, hence the 255.
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return unknown(path);
        }
        const std::string to(target.data(), static_cast<std::size_t>(n));
        // A relative target counts from the link's own folder: "out/l" pointing to "b" becomes
        // "out/b".
        at = to[0] == '/' ? to : split(at).first + "/" + to;
    }
    return unknown(path);
}

FileIdentity directory_entry(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        return of(st);
    }
    return entry_in_folder(path, path);
}

FileIdentity open_file(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        FileIdentity closed;
        closed.kind = FileIdentity::Kind::stream;  // nothing there to overwrite
        return closed;
    }
    return of(st);
}

bool overwrites(const FileIdentity& a, const FileIdentity& b)
{
    // Equality covers the kind, so looking at a's is enough.
    return a == b && a.kind != FileIdentity::Kind::stream;
}

}  // namespace counter
