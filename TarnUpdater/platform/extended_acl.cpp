#include "platform/extended_acl.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>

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

}  // namespace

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
