// Output files made safely in folders others may write to too (a shared /tmp, a world-writable
// folder, a run as root). A file is never opened by its final name: it is created new without a
// name (an unnamed file of the folder's file system, O_TMPFILE) or, where the file system has
// none, under a unique temporary name in its folder (O_CREAT|O_EXCL|O_NOFOLLOW, so a link planted
// there is refused, never followed), written, and given its final name by a link where the name
// is free or a rename over it, which replaces a link or an older file there instead of writing
// through it. The temporary costs the final name no length: any name the folder takes works. The
// folder is held open by descriptor, so every file of a run lands in the folder named at the
// start, whatever its path points to later. Opening never blocks: an existing FIFO or device (the
// trace may go to one) is opened without waiting for a reader.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// A descriptor closed when this goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release();
    // Closes; the close's errno, or 0.
    int reset();

private:
    int fd_ = -1;
};

// A folder files are created in, held open. The path is what the user named (links in it are
// followed, as a folder named by the user may well be one), kept for messages.
class OutputFolder {
public:
    // errno, or 0.
    int open(const std::string& path);
    // The same, one part of the path at a time, making the missing ones with `make`, and
    // following a symbolic link on the way only when it belongs to the user this process runs
    // as or to the owner of the folder it is in: the rule the kernel's protected_symlinks keeps
    // in sticky folders, here in every folder, so that a link another user planted where they
    // may write is never followed. A link refused gives EPERM, with its path in `refused_link`.
    int open_guarded(const std::string& path, bool make, std::string& refused_link);
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // The path of a file in it, for messages.
    std::string path_of(std::string_view name) const;

private:
    UniqueFd fd_;
    std::string path_;
};

// The folder part and the name part of a file's path ("." for a bare name).
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// A file written without its name in a folder until commit() gives it its own. A file replacing
// one of the user's own at its name takes that file's permission bits from the start (a private
// file stays private); otherwise it is made 0666 less the umask.
class NewFile {
public:
    // Hidden: a file that is whole or not there (captures, screenshots). It has no name until
    // commit(); where the file system has no unnamed files, it is ".NAME.XXXXXX.tmp" (or
    // ".XXXXXX.tmp" when that would be longer than a name may be).
    // Partial: a file that is worth keeping if cut off (a recording). It has no name (or the
    // hidden one) until show_partial(), then "STEM.partial-XXXXXX.EXT", which shows what it is
    // and still opens by its extension (the stem cut short when the name would be too long).
    enum class Naming { Hidden, Partial };

    NewFile() = default;
    NewFile(NewFile&& other) noexcept { *this = std::move(other); }
    // Discards the file this held; `other` is left holding none.
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() { discard(); }

    // Creates the temporary of `name` in the folder `folder_fd` (which must outlive this).
    // errno, or 0.
    int create(int folder_fd, std::string name, Naming naming = Naming::Hidden);
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    // The name it has in the folder until committed: empty while it has none.
    const std::string& temporary_name() const { return temporary_; }
    // Gives a Partial file its partial name, once it holds something worth keeping. errno, or 0.
    int show_partial();
    // Puts this file in the place of `older`'s temporary, replacing it there at once: what is at
    // that name is one file or the other throughout. `older` is left holding none. errno, or 0.
    int take_place_of(NewFile& older);
    // Gives the file its name, replacing what is there (a link included), and keeps it open.
    // errno, or 0.
    int commit();
    // The same without replacing anything: EEXIST when the name is taken.
    int commit_if_free();
    // The name commit() gives it, when not the one it was created for.
    void set_name(std::string name) { name_ = std::move(name); }
    // The descriptor, for a committed file that stays open longer than this.
    UniqueFd take();
    // Closes the file; errno of the close, or 0. An unnamed file lives only while it is open:
    // it is closed once committed instead.
    int close();
    // Leaves the file under its temporary name when this goes (a recording whose name could
    // not be given).
    void keep() { kept_ = true; }
    // Deletes the temporary, unless it was committed or kept. errno of the unlink, or 0.
    int discard();

private:
    int link_as(const std::string& name) const;
    int now_committed();
    int link_hidden();
    void keep_mode_of_name();

    int folder_ = -1;
    UniqueFd fd_;
    std::string name_, temporary_;
    Naming naming_ = Naming::Hidden;
    bool unnamed_ = false;
    bool shown_ = false;  // under its partial name
    bool close_when_committed_ = false;
    bool committed_ = false;
    bool kept_ = false;
};

// Writes a whole file at `path` the safe way (a temporary, then renamed over the name). errno,
// or 0.
int replace_file(const std::string& path, const void* bytes, std::size_t size);

// PREFIX NNNN EXTENSION with the first number from 1 (four digits or more) that names nothing in
// the folder yet, a link included. Commit such a file with commit_if_free() and ask again when
// it is taken meanwhile.
std::string next_free_name(int folder_fd, const std::string& prefix, const std::string& extension);

// Writes all of `bytes` (again after a short write or a signal). errno, or 0.
int write_all(int fd, const void* bytes, std::size_t size);

// The final name a hidden temporary stands for, or nothing when `name` is not one.
std::optional<std::string_view> hidden_temporary_target(std::string_view name);

// Opens `path` to write it from the start as a stream is written (the trace). An existing FIFO,
// character device or socket is opened as it is, without waiting: a FIFO no program reads yet
// is refused (ENXIO). Anything else is made new by NewFile and committed at once, so that the
// file is there under its name as it grows. The descriptor, or a one-line reason in `why`.
UniqueFd open_stream_output(const std::string& path, std::string& why);

// The identity of the file a path names, for telling whether two outputs would land on one:
// the folder (the device and inode of its deepest part that exists, and the rest of its path)
// and the name in it.
struct FileIdentity {
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
    std::string folder_path;  // below that, for a folder that does not exist (yet)
    std::string name;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
FileIdentity identity_of(const std::string& path);
// The folder itself (with no name), to compare with the folder part of identity_of().
FileIdentity folder_identity_of(const std::string& folder);
bool same_folder(const FileIdentity& a, const FileIdentity& b);

}  // namespace host
