#include "host/name_claim.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace host {

namespace {

// Numbers tried past those held: someone binding every name of a series only pushes the
// claim up, and past this many it is given up for the plain first free name.
constexpr unsigned MaxHeldInARow = 10'000;

// Bound to the abstract name for `name` in the folder, or an empty descriptor when another
// process holds it (or sockets are not to be had).
UniqueFd bind_claim(const struct stat& folder, const std::string& name)
{
    UniqueFd socket_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket_fd.get() < 0)
        return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path[0] stays 0: the abstract namespace. A long name goes in as its hash.
    std::string key = "dusik-trial/" + std::to_string(folder.st_dev) + "/" + std::to_string(folder.st_ino) + "/";
    key += key.size() + name.size() < sizeof address.sun_path - 1 ? name : std::to_string(std::hash<std::string>{}(name));
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    if (bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0)
        return {};
    return socket_fd;
}

}  // namespace

NameClaim NameClaim::first_free(int folder_fd, const std::string& prefix, const std::string& extension)
{
    NameClaim claim;
    struct stat folder {};
    const bool can_claim = fstat(folder_fd, &folder) == 0;
    unsigned held = 0;
    for (unsigned n = 1;; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, "%04u", n);
        std::string name = prefix + number + extension;
        // A folder that cannot be looked into gets the first name; creating it then says why.
        if (faccessat(folder_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (can_claim && held < MaxHeldInARow) {
            claim.socket_ = bind_claim(folder, name);
            if (claim.socket_.get() < 0 && errno == EADDRINUSE) {
                ++held;
                continue;
            }
        }
        claim.name_ = std::move(name);
        return claim;
    }
}

}  // namespace host
