#include "platform/extended_acl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarn::platform {
namespace {

constexpr const char* accessAclAttribute = "system.posix_acl_access";
constexpr const char* defaultAclAttribute = "system.posix_acl_default";

// Removing a list that is not there, or from a file system without ACLs, leaves nothing to remove.
bool removeAclAttribute(const char* path, const char* attribute) {
    if (::lremovexattr(path, attribute) == 0) {
        return true;
    }
    return errno == ENODATA || errno == ENOTSUP;
}

// The entry name of the open folder as a path that leads through the folder's descriptor, not
// through the folder's name.
std::string pathBelow(int folder, const char* name) {
    if (folder == AT_FDCWD) return name;
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

// The permission bits of the owning group's own entry in a POSIX access ACL (its xattr form:
// a 4-byte version, then 8-byte entries of tag, permissions and id, little-endian).
std::optional<mode_t> owningGroupBits(const std::string& path, bool followLink) {
    constexpr std::uint16_t groupObjectTag = 0x04;
    auto read = [&](void* into, std::size_t room) {
        return followLink ? ::getxattr(path.c_str(), accessAclAttribute, into, room)
                          : ::lgetxattr(path.c_str(), accessAclAttribute, into, room);
    };
    ssize_t room = read(nullptr, 0);
    if (room < 4) return std::nullopt;
    std::vector<unsigned char> value(static_cast<std::size_t>(room));
    ssize_t size = read(value.data(), value.size());
    if (size < 4) return std::nullopt;
    for (ssize_t at = 4; at + 8 <= size; at += 8) {
        std::uint16_t tag = static_cast<std::uint16_t>(value[at] | (value[at + 1] << 8));
        std::uint16_t permissions =
            static_cast<std::uint16_t>(value[at + 2] | (value[at + 3] << 8));
        if (tag == groupObjectTag) return static_cast<mode_t>(permissions & 07);
    }
    return std::nullopt;
}

}  // namespace

int acl_set_linkat_np(int folder, const char* name, acl_type_t type, acl_t acl) {
    return acl_set_link_np(pathBelow(folder, name).c_str(), type, acl);
}

int fstatat(int folder, const char* name, struct stat* status, int flags) {
    if (::fstatat(folder, name, status, flags) != 0) {
        return -1;
    }
    if (S_ISLNK(status->st_mode)) {
        return 0;
    }
    bool followLink = (flags & AT_SYMLINK_NOFOLLOW) == 0;
    if (auto group = owningGroupBits(pathBelow(folder, name), followLink)) {
        status->st_mode = (status->st_mode & ~static_cast<mode_t>(070)) | (*group << 3);
    }
    return 0;
}

int acl_set_link_np(const char* path, acl_type_t type, acl_t acl) {
    int entries = acl == nullptr ? -1 : ::acl_entries(acl);
    if (type != ACL_TYPE_EXTENDED || entries != 0) {
        errno = EINVAL;
        return -1;
    }
    struct stat st {};
    if (::lstat(path, &st) != 0) {
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        return 0;  // Linux links carry no ACLs.
    }
    if (!removeAclAttribute(path, accessAclAttribute)) {
        return -1;
    }
    if (S_ISDIR(st.st_mode) && !removeAclAttribute(path, defaultAclAttribute)) {
        return -1;
    }
    return 0;
}

acl_t acl_get_link_np(const char* path, acl_type_t type) {
    if (type != ACL_TYPE_EXTENDED) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st {};
    if (::lstat(path, &st) != 0) {
        return nullptr;
    }
    if (S_ISLNK(st.st_mode) || ::lgetxattr(path, accessAclAttribute, nullptr, 0) < 0) {
        errno = ENOENT;
        return nullptr;
    }
    return ::acl_get_file(path, ACL_TYPE_ACCESS);
}

}  // namespace tarn::platform
