#include "host/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

namespace host {

namespace {

// Tries before giving up on finding a free temporary name; each one is a fresh random name, so
// only a folder someone fills with guesses on purpose runs out.
constexpr int NameTries = 100;
constexpr std::size_t SuffixLength = 6;

std::string random_suffix()
{
    constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[SuffixLength] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy to be had: the pid and the clock still differ between runs, and O_EXCL
        // keeps a guessed name from being used either way.
        const auto mix = static_cast<uint64_t>(getpid()) * 0x9e3779b97f4a7c15ull
                         ^ static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    }
    std::string out;
    for (const unsigned char b : bytes)
        out.push_back(Letters[b % (sizeof Letters - 1)]);
    return out;
}

std::string temporary_for(const std::string& name, NewFile::Naming naming)
{
    const std::string suffix = random_suffix();
    if (naming == NewFile::Naming::Hidden)
        return "." + name + "." + suffix + ".tmp";
    const std::size_t dot = name.rfind('.');
    const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + ".partial-" + suffix + name.substr(stem);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int UniqueFd::reset()
{
    if (fd_ < 0)
        return 0;
    const int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return error;
}

int OutputFolder::open(const std::string& path)
{
    path_ = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    fd_ = UniqueFd(fd);
    return 0;
}

std::string OutputFolder::path_of(std::string_view name) const
{
    if (path_.empty() || path_ == ".")
        return std::string(name);
    return path_ + (path_.ends_with('/') ? "" : "/") + std::string(name);
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    if (this != &other) {
        discard();
        folder_ = other.folder_;
        fd_ = std::move(other.fd_);
        name_ = std::exchange(other.name_, {});
        temporary_ = std::exchange(other.temporary_, {});
        committed_ = other.committed_;
    }
    return *this;
}

int NewFile::create(int folder_fd, std::string name, Naming naming)
{
    discard();
    folder_ = folder_fd;
    name_ = std::move(name);
    committed_ = false;
    if (name_.empty() || name_ == "." || name_ == "..")
        return EISDIR;
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const std::string temporary = temporary_for(name_, naming);
        const int fd = openat(folder_fd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = UniqueFd(fd);
            temporary_ = temporary;
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

int NewFile::commit()
{
    if (committed_)
        return 0;
    if (renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        return errno;
    committed_ = true;
    return 0;
}

int NewFile::commit_if_free()
{
    if (committed_)
        return 0;
    if (renameat2(folder_, temporary_.c_str(), folder_, name_.c_str(), RENAME_NOREPLACE) == 0) {
        committed_ = true;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link is made only where no name is.
    if (linkat(folder_, temporary_.c_str(), folder_, name_.c_str(), 0) != 0)
        return errno;
    unlinkat(folder_, temporary_.c_str(), 0);
    committed_ = true;
    return 0;
}

UniqueFd NewFile::take()
{
    return std::move(fd_);
}

void NewFile::discard()
{
    fd_.reset();
    if (!committed_ && !temporary_.empty() && folder_ >= 0)
        unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
}

int replace_file(const std::string& path, const void* bytes, std::size_t size)
{
    OutputFolder folder;
    if (const int error = folder.open(folder_of(path)); error != 0)
        return error;
    NewFile file;
    int error = file.create(folder.fd(), name_of(path));
    if (error == 0)
        error = write_all(file.fd(), bytes, size);
    if (const int closed = file.close(); error == 0)
        error = closed;
    if (error == 0)
        error = file.commit();
    return error;
}

std::string next_free_name(int folder_fd, const std::string& prefix, const std::string& extension)
{
    for (unsigned n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04u", n);
        std::string name = prefix + number + extension;
        // A folder that cannot be looked into gets the first name; creating it then says why.
        if (faccessat(folder_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
            return name;
    }
}

int write_all(int fd, const void* bytes, std::size_t size)
{
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::optional<std::string_view> hidden_temporary_target(std::string_view name)
{
    // "." NAME "." XXXXXX ".tmp", or "." NAME ".tmp" as earlier versions named them.
    if (!name.starts_with('.') || !name.ends_with(".tmp") || name.size() < 1 + 1 + 4)
        return std::nullopt;
    name = name.substr(1, name.size() - 1 - 4);
    if (name.size() > SuffixLength + 1 && name[name.size() - SuffixLength - 1] == '.')
        return name.substr(0, name.size() - SuffixLength - 1);
    return name;
}

UniqueFd open_stream_output(const std::string& path, std::string& why)
{
    struct stat entry {};
    if (lstat(path.c_str(), &entry) == 0) {
        struct stat target {};
        if (S_ISLNK(entry.st_mode) && stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
            // A link to a regular file is replaced like one; a link to anything else would be
            // written through, to wherever it was made to point.
            why = "it is a symbolic link to a FIFO, a device or a folder, which is not followed; name that itself";
            return {};
        }
        if (S_ISDIR(entry.st_mode)) {
            why = std::strerror(EISDIR);
            return {};
        }
        if (S_ISBLK(entry.st_mode)) {
            why = "it is a block device";
            return {};
        }
        if (S_ISFIFO(entry.st_mode) || S_ISCHR(entry.st_mode) || S_ISSOCK(entry.st_mode)) {
            // Non-blocking: a FIFO that no program reads refuses at once instead of waiting.
            UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
            if (fd.get() < 0) {
                why = errno == ENXIO && S_ISFIFO(entry.st_mode) ? "no program reads the FIFO; start its reader first"
                      : errno == ENXIO                           ? "it is a socket, which takes no writes this way"
                                                                 : std::strerror(errno);
                return {};
            }
            struct stat opened {};
            if (fstat(fd.get(), &opened) != 0 || opened.st_dev != entry.st_dev || opened.st_ino != entry.st_ino) {
                why = "it was replaced while it was being opened";
                return {};
            }
            return fd;
        }
    }
    OutputFolder folder;
    if (const int error = folder.open(folder_of(path)); error != 0) {
        why = std::strerror(error);
        return {};
    }
    NewFile file;
    if (const int error = file.create(folder.fd(), name_of(path)); error != 0) {
        why = std::strerror(error);
        return {};
    }
    if (const int error = file.commit(); error != 0) {
        why = std::strerror(error);
        return {};
    }
    return file.take();
}

namespace {

FileIdentity folder_part(const std::string& folder)
{
    // The deepest folder of the path that exists, by device and inode, and what is left of the
    // path below it: names that do not exist yet cannot be links, so ".." among them is taken
    // as it reads.
    FileIdentity id;
    std::error_code ec;
    std::filesystem::path existing = std::filesystem::absolute(folder, ec), rest;
    struct stat info {};
    while (stat(existing.c_str(), &info) != 0 && existing.has_relative_path()) {
        rest = existing.filename() / rest;
        existing = existing.parent_path();
    }
    id.folder_device = info.st_dev;
    id.folder_inode = info.st_ino;
    id.folder_path = rest.lexically_normal().string();
    if (id.folder_path.ends_with('/'))
        id.folder_path.pop_back();
    if (id.folder_path == ".")
        id.folder_path.clear();
    return id;
}

}  // namespace

FileIdentity identity_of(const std::string& path)
{
    std::string name = name_of(path), folder = folder_of(path);
    // "a/b/" and "a/b/." name the folder b itself.
    while ((name.empty() || name == ".") && folder != "/" && folder != ".") {
        name = name_of(folder);
        folder = folder_of(folder);
    }
    FileIdentity id = folder_part(folder);
    id.name = name;
    return id;
}

FileIdentity folder_identity_of(const std::string& folder)
{
    return folder_part(folder);
}

bool same_folder(const FileIdentity& a, const FileIdentity& b)
{
    return a.folder_device == b.folder_device && a.folder_inode == b.folder_inode && a.folder_path == b.folder_path;
}

}  // namespace host
