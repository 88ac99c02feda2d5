#include "host/safe_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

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

// The longest name a folder holds (NAME_MAX on every Linux file system of note).
constexpr std::size_t LongestName = NAME_MAX;

// Cuts `text` to at most `bytes` bytes, not in the middle of a UTF-8 character.
std::string cut_to(std::string text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

std::string hidden_name_for(const std::string& name)
{
    const std::string suffix = random_suffix();
    const std::string full = "." + name + "." + suffix + ".tmp";
    return full.size() <= LongestName ? full : "." + suffix + ".tmp";
}

std::string partial_name_for(const std::string& name)
{
    const std::string marker = ".partial-" + random_suffix();
    const std::size_t dot = name.rfind('.');
    const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    std::string extension = cut_to(name.substr(stem), LongestName - marker.size() - 1);
    return cut_to(name.substr(0, stem), LongestName - marker.size() - extension.size()) + marker + extension;
}

// Renames without replacing anything: EEXIST when the name is taken. errno, or 0.
int rename_if_free(int folder, const std::string& from, const std::string& to)
{
    if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link is made only where no name is.
    if (linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0)
        return errno;
    unlinkat(folder, from.c_str(), 0);
    return 0;
}

// Unnamed files are linked into the folder through /proc/self/fd (linkat with AT_EMPTY_PATH
// would ask for a capability): without /proc they are not used.
bool unnamed_files_can_be_linked()
{
    static const bool proc_mounted = access("/proc/self/fd", X_OK) == 0;
    return proc_mounted;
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

int OutputFolder::open_guarded(const std::string& path, bool make, std::string& refused_link)
{
    path_ = path;
    // The parts still to walk, the next one last; a link's target is put in its place.
    // A part named by a link is not made: a link to something missing stays that.
    struct Part {
        std::string name;
        bool by_link;
    };
    std::vector<Part> parts;
    const auto push_parts = [&parts](const std::string& text, bool by_link) {
        std::vector<Part> split;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t slash = std::min(text.find('/', at), text.size());
            if (slash > at)
                split.push_back({text.substr(at, slash - at), by_link});
            at = slash + 1;
        }
        parts.insert(parts.end(), split.rbegin(), split.rend());
    };
    const auto start = [](const std::string& text) {
        return UniqueFd(::open(text.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    };
    UniqueFd at = start(path);
    std::string walked = path.starts_with('/') ? "/" : "";
    push_parts(path, false);
    int links = 0, made = 0;
    while (at.get() >= 0 && !parts.empty()) {
        const Part next_part = std::move(parts.back());
        parts.pop_back();
        const std::string& part = next_part.name;
        if (part == ".")
            continue;
        UniqueFd next(openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // Made where missing; a name someone makes meanwhile is looked at again, a few times.
        if (next.get() < 0 && errno == ENOENT && make && !next_part.by_link && made++ < PATH_MAX) {
            if (mkdirat(at.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
            parts.push_back(next_part);
            continue;
        }
        if (next.get() < 0)
            return errno;
        struct stat info {};
        if (fstat(next.get(), &info) != 0)
            return errno;
        const std::string here = walked + (walked.empty() || walked.ends_with('/') ? "" : "/") + part;
        if (S_ISLNK(info.st_mode)) {
            struct stat folder {};
            if (fstat(at.get(), &folder) != 0)
                return errno;
            if (info.st_uid != geteuid() && info.st_uid != folder.st_uid) {
                refused_link = here;
                return EPERM;
            }
            if (++links > 40)
                return ELOOP;
            // Read through the descriptor of the link checked, not its name, which could be
            // another link by now.
            char target[PATH_MAX];
            const ssize_t length = readlinkat(next.get(), "", target, sizeof target);
            if (length < 0)
                return errno;
            const std::string text(target, static_cast<std::size_t>(length));
            if (text.starts_with('/')) {
                at = start(text);
                walked = "/";
            }
            push_parts(text, true);
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        at = std::move(next);
        walked = here;
    }
    if (at.get() < 0)
        return errno;
    const int fd = openat(at.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        naming_ = other.naming_;
        unnamed_ = std::exchange(other.unnamed_, false);
        shown_ = other.shown_;
        close_when_committed_ = other.close_when_committed_;
        committed_ = other.committed_;
        kept_ = other.kept_;
    }
    return *this;
}

int NewFile::create(int folder_fd, std::string name, Naming naming)
{
    discard();
    folder_ = folder_fd;
    name_ = std::move(name);
    naming_ = naming;
    unnamed_ = shown_ = close_when_committed_ = committed_ = kept_ = false;
    if (name_.empty() || name_ == "." || name_ == "..")
        return EISDIR;
    if (unnamed_files_can_be_linked()) {
        const int fd = openat(folder_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = UniqueFd(fd);
            unnamed_ = true;
            keep_mode_of_name();
            return 0;
        }
        // A file system or kernel without them (EISDIR: a kernel that reads the flag as
        // O_DIRECTORY alone); any other error is the folder's, and a named file would meet it too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
    }
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const std::string temporary = hidden_name_for(name_);
        const int fd = openat(folder_fd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = UniqueFd(fd);
            temporary_ = temporary;
            keep_mode_of_name();
            return 0;
        }
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

void NewFile::keep_mode_of_name()
{
    // Only a file of the user's own: another's bits (world-writable, say) are not theirs to
    // give to a file of this user's, and set-id bits are never carried over.
    struct stat there {};
    if (fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode)
        && there.st_uid == geteuid()) {
        [[maybe_unused]] const int kept = fchmod(fd_.get(), there.st_mode & 0777);
    }
}

int NewFile::link_as(const std::string& name) const
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    return linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

int NewFile::link_hidden()
{
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const std::string temporary = hidden_name_for(name_);
        const int error = link_as(temporary);
        if (error == 0) {
            temporary_ = temporary;
            unnamed_ = false;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

int NewFile::show_partial()
{
    if (naming_ != Naming::Partial || committed_ || shown_)
        return 0;
    for (int attempt = 0; attempt < NameTries; ++attempt) {
        const std::string partial = partial_name_for(name_);
        const int error = unnamed_ ? link_as(partial) : rename_if_free(folder_, temporary_, partial);
        if (error == 0) {
            temporary_ = partial;
            unnamed_ = false;
            shown_ = true;
            return 0;
        }
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

int NewFile::take_place_of(NewFile& older)
{
    if (older.temporary_.empty()) {
        older.discard();
        return 0;
    }
    if (unnamed_) {
        if (const int error = link_hidden(); error != 0)
            return error;
    }
    if (renameat(folder_, temporary_.c_str(), folder_, older.temporary_.c_str()) != 0)
        return errno;
    temporary_ = std::exchange(older.temporary_, {});
    shown_ = older.shown_;
    older.discard();
    return 0;
}

int NewFile::commit()
{
    if (committed_)
        return 0;
    if (unnamed_) {
        const int error = link_as(name_);
        if (error == 0)
            return now_committed();
        if (error != EEXIST)
            return error;
        // Something is at the name: the file is linked under a hidden name, then renamed over it.
        if (const int hidden = link_hidden(); hidden != 0)
            return hidden;
    }
    if (renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0)
        return errno;
    return now_committed();
}

int NewFile::now_committed()
{
    committed_ = true;
    if (close_when_committed_)
        fd_.reset();
    return 0;
}

int NewFile::commit_if_free()
{
    if (committed_)
        return 0;
    if (const int error = unnamed_ ? link_as(name_) : rename_if_free(folder_, temporary_, name_); error != 0)
        return error;
    return now_committed();
}

UniqueFd NewFile::take()
{
    return std::move(fd_);
}

int NewFile::close()
{
    if (unnamed_ && !committed_) {
        close_when_committed_ = true;
        return 0;
    }
    return fd_.reset();
}

int NewFile::discard()
{
    fd_.reset();
    int error = 0;
    if (!committed_ && !kept_ && !temporary_.empty() && folder_ >= 0 && unlinkat(folder_, temporary_.c_str(), 0) != 0)
        error = errno;
    temporary_.clear();
    unnamed_ = shown_ = false;
    return error;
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
                      : errno == ENXIO                          ? "it is a socket, which takes no writes this way"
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
