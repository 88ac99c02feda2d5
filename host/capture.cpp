#include "host/capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/arguments.h"
#include "host/capture_formats.h"

namespace host {

namespace {

std::string failure(const std::string& path, int error)
{
    return printable(path) + ": " + std::strerror(error);
}

// The temporary of a file, written whole (and closed), or what went wrong, naming `shown`.
std::string write_temporary(NewFile& file, int folder_fd, const std::string& name, const std::string& shown,
                            const void* bytes, std::size_t size)
{
    int error = file.create(folder_fd, name);
    if (error == 0)
        error = write_all(file.fd(), bytes, size);
    if (const int closed = file.close(); error == 0)
        error = closed;
    if (error != 0) {
        file.discard();
        return failure(shown, error);
    }
    return {};
}

}  // namespace

std::string write_png(const std::string& path, const pc::Frame& frame)
{
    const std::vector<uint8_t> png = png_bytes(frame);
    if (png.empty())
        return printable(path) + ": cannot encode PNG";
    if (const int error = replace_file(path, png.data(), png.size()); error != 0)
        return failure(path, error);
    return {};
}

NumberedFile write_numbered_png(const std::string& folder_path, const std::string& prefix, const pc::Frame& frame)
{
    static const pc::Font no_font{};  // a PNG is made from the pixels alone
    return write_numbered_capture(folder_path, prefix, frame, no_font, {"png"});
}

namespace {

struct CaptureFile {
    std::string name;
    std::string bytes;
    NewFile file;
};

// The files of one capture under STEM.EXT, made in memory; empty with `error` set when one
// cannot be.
std::vector<CaptureFile> capture_files(const std::string& stem, const pc::Frame& frame, const pc::Font& font,
                                       const std::vector<std::string>& formats, const OutputFolder& folder,
                                       std::string& error)
{
    std::vector<CaptureFile> files;
    for (const std::string& name : formats) {
        const CaptureFormat* format = capture_format_named(name);
        const std::string file = stem + "." + name;
        std::string bytes = format ? format->bytes(frame, font) : std::string();
        if (bytes.empty()) {
            error = printable(folder.path_of(file)) + ": cannot encode " + printable(name);
            return {};
        }
        files.push_back(CaptureFile{file, std::move(bytes), NewFile{}});
    }
    return files;
}

// Every file complete under its temporary before any takes its name: a capture is all of them
// or nothing. `free_only` commits without replacing anything; EEXIST then means the first name
// was taken meanwhile and nothing is left behind.
std::string commit_capture(std::vector<CaptureFile>& files, const OutputFolder& folder, bool free_only, int& taken)
{
    taken = 0;
    for (CaptureFile& f : files)
        if (std::string error = write_temporary(f.file, folder.fd(), f.name, folder.path_of(f.name), f.bytes.data(),
                                                f.bytes.size());
            !error.empty())
            return error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int error = free_only ? files[i].file.commit_if_free() : files[i].file.commit();
        if (error == 0)
            continue;
        if (error == EEXIST && i == 0) {
            taken = EEXIST;
            return {};
        }
        // The files already named are this capture's own, made a moment ago: they go, so that no
        // half capture stays.
        for (std::size_t j = 0; j < i; ++j)
            unlinkat(folder.fd(), files[j].name.c_str(), 0);
        return error == EEXIST ? printable(folder.path_of(files[i].name))
                                     + " was made meanwhile by another program; "
                                       "try again"
                               : failure(folder.path_of(files[i].name), error);
    }
    return {};
}

}  // namespace

NumberedFile write_numbered_capture(const std::string& folder_path, const std::string& prefix, const pc::Frame& frame,
                                    const pc::Font& font, const std::vector<std::string>& formats)
{
    OutputFolder folder;
    if (const int error = folder.open(folder_path); error != 0)
        return {"", failure(folder_path, error)};
    for (unsigned n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04u", n);
        const std::string stem = prefix + number;
        // A number is free when no file of the capture has it yet (a link counts as taken).
        const bool free = std::none_of(formats.begin(), formats.end(), [&](const std::string& f) {
            return faccessat(folder.fd(), (stem + "." + f).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
        });
        if (!free)
            continue;
        std::string error;
        std::vector<CaptureFile> files = capture_files(stem, frame, font, formats, folder, error);
        if (files.empty())
            return {"", error};
        int taken = 0;
        if (error = commit_capture(files, folder, true, taken); !error.empty())
            return {"", error};
        if (taken)
            continue;  // another window saving too: the next number
        std::string names;
        for (const CaptureFile& f : files)
            names += (names.empty() ? "" : ", ") + printable(folder.path_of(f.name));
        return {names, ""};
    }
}

std::string write_capture(const OutputFolder& folder, int index, const pc::Frame& frame, const pc::Font& font,
                          const std::vector<std::string>& formats)
{
    char stem[16];
    std::snprintf(stem, sizeof stem, "%04d", index);
    std::string error;
    std::vector<CaptureFile> files = capture_files(stem, frame, font, formats, folder, error);
    if (files.empty())
        return error;
    int taken = 0;
    return commit_capture(files, folder, false, taken);
}

bool is_capture_file_name(std::string_view name)
{
    if (const auto target = hidden_temporary_target(name))
        name = *target;
    const std::size_t digits = std::min(name.find_first_not_of("0123456789"), name.size());
    const std::string_view extension = name.substr(digits);
    return digits >= 4 && extension.starts_with('.') && capture_format_named(extension.substr(1)) != nullptr;
}

std::string prepare_capture_folder(const std::string& dir, OutputFolder& folder)
{
    const std::string name = "capture folder " + printable(dir);
    std::string refused_link;
    if (const int error = folder.open_guarded(dir, true, refused_link); error != 0) {
        // The message names what the walk met; the reason is always the walk's own error.
        struct stat link_info {
        }, target{};
        if (!refused_link.empty())
            return name + ": " + printable(refused_link)
                   + " is a symbolic link of another user's, which is not followed; name the folder itself";
        if (error == ENOENT && lstat(dir.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode))
            return name + " is a symbolic link to something missing: " + std::strerror(error);
        if (error == ENOTDIR && stat(dir.c_str(), &target) == 0 && !S_ISDIR(target.st_mode))
            return name + " is not a folder: " + std::strerror(error);
        return "cannot create " + name + ": " + std::strerror(error);
    }
    // One run at a time: another run's clearing would delete this one's captures and the
    // temporaries it is writing. The lock goes with the descriptor, held for the whole run.
    if (flock(folder.fd(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? name + " is in use by another run; let it end or capture into another folder"
                                    : "cannot lock " + name + ": " + std::strerror(errno);
    // Only an attempt tells (permissions, a read-only mount, no inodes left): a first file is
    // made, without a name or under one of its own that nothing else has, and removed.
    NewFile first;
    if (const int error = first.create(folder.fd(), "0001.png"); error != 0)
        return name + " is not writable: " + std::strerror(error);
    first.discard();

    // Earlier captures would mix with this run's without a trace of which is which. Files go
    // when they are the user's own; a file of another user's ends the run before anything is
    // deleted. Links by such names go whoever made them: a link itself, never what it points to.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(dup(folder.fd())), &closedir);
    if (!listing)
        return "cannot read " + name + ": " + std::strerror(errno);
    std::vector<std::string> earlier;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (!entry && errno != 0)
            return "cannot read " + name + ": " + std::strerror(errno);
        if (!entry)
            break;
        if (!is_capture_file_name(entry->d_name))
            continue;
        struct stat info {};
        if (fstatat(folder.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            return "cannot read " + name + ": " + std::strerror(errno);
        }
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            continue;
        if (S_ISREG(info.st_mode) && info.st_uid != geteuid())
            return name + " holds " + printable(entry->d_name) + " of another user (uid " + std::to_string(info.st_uid)
                   + "), which is not deleted; capture into a folder of your own";
        earlier.emplace_back(entry->d_name);
    }
    for (const std::string& file : earlier)
        if (unlinkat(folder.fd(), file.c_str(), 0) != 0 && errno != ENOENT)
            return "cannot delete the earlier capture " + printable(folder.path_of(file)) + ": " + std::strerror(errno);
    return {};
}

}  // namespace host
