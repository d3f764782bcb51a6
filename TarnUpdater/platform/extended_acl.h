// Extended access control lists of one entry, read and replaced without following links.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>

namespace tarn::platform {

// The macOS list type that holds an entry's extended (non-mode) access rules.
inline constexpr acl_type_t ACL_TYPE_EXTENDED = 0x00000100;

// Stand-in for macOS acl_set_link_np with ACL_TYPE_EXTENDED, for the one use the updater has:
// replacing the extended list with an empty one. Linux keeps a POSIX access ACL (and a default ACL
// on folders) as extended attributes; an empty list removes both, without following a link, and
// the mode bits are left for the caller to set. Non-empty lists and other types fail with EINVAL.
// Returns 0, or -1 with errno set.
int acl_set_link_np(const char* path, acl_type_t type, acl_t acl);

// The same, for the entry name in the open folder, its final component not followed. macOS has no
// *at form of the ACL calls; there the updater would name the entry by its path below the current
// folder it holds. Returns 0, or -1 with errno set.
int acl_set_linkat_np(int folder, const char* name, acl_type_t type, acl_t acl);

// Stand-in for macOS fstatat as far as the mode bits go. macOS keeps an entry's ACL apart from its
// mode; Linux shows an access ACL's mask in the group bits (a 0600 file given the entry u:X:rwx
// reads 0670). Here the group bits are the owning group's own, from the ACL, as macOS would answer.
// Everything else is Linux's answer. Returns 0, or -1 with errno set.
int fstatat(int folder, const char* name, struct stat* status, int flags);

// Stand-in for macOS acl_get_link_np with ACL_TYPE_EXTENDED: null with errno ENOENT when the entry
// carries no access rules beyond its mode, else the entry's POSIX access ACL (free it with
// acl_free). Other types fail with EINVAL.
acl_t acl_get_link_np(const char* path, acl_type_t type);

}  // namespace tarn::platform
