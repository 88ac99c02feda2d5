// A name of a numbered series (outro_0001.mkv) held for a file that takes it only once it is
// finished, so that two runs recording into one folder at once each announce the name they
// will really get. A claim is an abstract Unix socket named after the folder (its device and
// inode) and the name: the kernel lets one process at a time bind it, frees it when that
// process ends however it ends (SIGKILL included), and leaves nothing on disk. Runs in other
// network namespaces do not see each other's claims; their files still never overwrite one
// another, as a name taken by the end gives way to the next free number.
#pragma once

#include <string>

#include "host/safe_file.h"

namespace host {

class NameClaim {
public:
    // The first PREFIX NNNN EXTENSION (numbers from 1, four digits or more) that names nothing
    // in the folder yet, a link included, and that no other run holds; held until this goes.
    static NameClaim first_free(int folder_fd, const std::string& prefix, const std::string& extension);

    NameClaim() = default;
    const std::string& name() const { return name_; }

private:
    UniqueFd socket_;
    std::string name_;
};

}  // namespace host
