/*
 * Sets access times, flushes files and reads entry times through Linux calls behind macOS-like
 * signatures. The functions share no state and report failure as -1 with errno set.
 */
#include "platform/attrlist.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace norrow::platform {
namespace {

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec to_timespec(const struct statx_timestamp& t) {
    timespec ts{};
    ts.tv_sec = t.tv_sec;
    ts.tv_nsec = t.tv_nsec;
    return ts;
}

}  // namespace

int fsetattrlist(int fd, const attrlist* list, void* buffer, size_t size, uint32_t options) {
    if (list == nullptr || list->bitmapcount != ATTR_BIT_MAP_COUNT || options != 0 ||
        list->commonattr != ATTR_CMN_ACCTIME || list->volattr != 0 || list->dirattr != 0 ||
        list->fileattr != 0 || list->forkattr != 0 || buffer == nullptr ||
        size < sizeof(timespec)) {
        errno = EINVAL;
        return -1;
    }
    timespec times[2];
    // Copied bytewise because the caller's buffer need not be aligned for a timespec.
    std::memcpy(&times[0], buffer, sizeof(timespec));
    times[1].tv_sec = 0;
    // UTIME_OMIT keeps the modification time as it is, and tv_sec is then ignored.
    times[1].tv_nsec = UTIME_OMIT;
    return ::futimens(fd, times);
}

int fcntl_full_fsync(int fd) { return ::fsync(fd); }

int entry_times(const std::string& path, EntryTimes& times) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0) {
        return -1;
    }
    // Cleared only after statx succeeded, so a failed call leaves the caller's struct untouched.
    times = EntryTimes{};
    // stx_mask tells which fields the file system really filled in; a time without its bit stays
    // empty.
    times.is_regular_file = (st.stx_mask & STATX_TYPE) && S_ISREG(st.stx_mode);
    if (st.stx_mask & STATX_ATIME) times.access = to_timespec(st.stx_atime);
    if (st.stx_mask & STATX_MTIME) times.modification = to_timespec(st.stx_mtime);
    if (st.stx_mask & STATX_BTIME) {
        timespec birth = to_timespec(st.stx_btime);
        // With a birth time of 200 s and a modification time of 100 s, creation becomes 100 s.
        // Without a known modification time the birth time is kept.
        if (times.modification && earlier(*times.modification, birth)) birth = *times.modification;
        times.creation = birth;
    }
    return 0;
}

}  // namespace norrow::platform
