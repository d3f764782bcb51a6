#pragma once
// Stand-ins for the macOS file-attribute calls the agent archive cache uses.
//
// fsetattrlist: emulates only the common attribute ATTR_CMN_ACCTIME (a struct timespec in the
// buffer), through futimens; every other attribute, bitmap count or option is refused with EINVAL.
// F_FULLFSYNC: emulated by fsync, which on Linux already asks the device to flush its cache.
// File times: the birth time follows the macOS rule that setting a modification time earlier than
// the birth time moves the birth time back with it; where the file system keeps no birth time it is
// unknown.

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace norrow::platform {

using attrgroup_t = uint32_t;

inline constexpr uint16_t ATTR_BIT_MAP_COUNT = 5;
inline constexpr attrgroup_t ATTR_CMN_ACCTIME = 0x00001000;

struct attrlist {
    uint16_t bitmapcount = ATTR_BIT_MAP_COUNT;
    uint16_t reserved = 0;
    attrgroup_t commonattr = 0;
    attrgroup_t volattr = 0;
    attrgroup_t dirattr = 0;
    attrgroup_t fileattr = 0;
    attrgroup_t forkattr = 0;
};

// Sets the attributes named in `list` from `buffer` on the open descriptor; 0, or -1 with errno.
int fsetattrlist(int fd, const attrlist* list, void* buffer, size_t size, uint32_t options);

// fcntl(fd, F_FULLFSYNC): 0, or -1 with errno (EINTR included, for the caller to retry).
int fcntl_full_fsync(int fd);

// The times of a directory entry, read without following a symbolic link.
struct EntryTimes {
    bool is_regular_file = false;
    std::optional<timespec> access;
    std::optional<timespec> modification;
    std::optional<timespec> creation;
};

// 0 and the times, or -1 with errno.
int entry_times(const std::string& path, EntryTimes& times);

}  // namespace norrow::platform
