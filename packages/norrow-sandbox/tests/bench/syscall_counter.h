#pragma once
// Counts the file-system lookups a benchmark's own process makes: readlink, readlinkat, faccessat,
// stat, lstat, fstatat, open and realpath are defined here and forward to the C library, so calls
// from the engine (linked into the benchmark program) and from the C++ library pass through them.
// Include it in one source file of a program only. A lookup made inside the C library (realpath's
// own readlink calls) is not seen: the realpath count stands for those.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>

namespace norrow::bench {

struct SyscallCounts {
    uint64_t readlink = 0;
    uint64_t readlinkat = 0;
    uint64_t faccessat = 0;
    uint64_t stat = 0;
    uint64_t lstat = 0;
    uint64_t fstatat = 0;
    uint64_t open = 0;
    uint64_t realpath = 0;
};

inline std::atomic<uint64_t> readlink_calls{0};
inline std::atomic<uint64_t> readlinkat_calls{0};
inline std::atomic<uint64_t> faccessat_calls{0};
inline std::atomic<uint64_t> stat_calls{0};
inline std::atomic<uint64_t> lstat_calls{0};
inline std::atomic<uint64_t> fstatat_calls{0};
inline std::atomic<uint64_t> open_calls{0};
inline std::atomic<uint64_t> realpath_calls{0};

inline SyscallCounts syscall_counts() {
    return {readlink_calls.load(), readlinkat_calls.load(), faccessat_calls.load(),
            stat_calls.load(),     lstat_calls.load(),      fstatat_calls.load(),
            open_calls.load(),     realpath_calls.load()};
}

template <class F>
F next_symbol(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace norrow::bench

extern "C" {

ssize_t readlink(const char* path, char* buf, size_t size) noexcept {
    static auto real =
        norrow::bench::next_symbol<ssize_t (*)(const char*, char*, size_t)>("readlink");
    norrow::bench::readlink_calls.fetch_add(1, std::memory_order_relaxed);
    return real(path, buf, size);
}

ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t size) noexcept {
    static auto real =
        norrow::bench::next_symbol<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
    norrow::bench::readlinkat_calls.fetch_add(1, std::memory_order_relaxed);
    return real(dirfd, path, buf, size);
}

int fstatat(int dirfd, const char* path, struct stat* out, int flags) noexcept {
    static auto real =
        norrow::bench::next_symbol<int (*)(int, const char*, struct stat*, int)>("fstatat");
    norrow::bench::fstatat_calls.fetch_add(1, std::memory_order_relaxed);
    return real(dirfd, path, out, flags);
}

int open(const char* path, int flags, ...) {
    static auto real = norrow::bench::next_symbol<int (*)(const char*, int, ...)>("open");
    norrow::bench::open_calls.fetch_add(1, std::memory_order_relaxed);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return real(path, flags, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
    static auto real = norrow::bench::next_symbol<int (*)(int, const char*, int, int)>("faccessat");
    norrow::bench::faccessat_calls.fetch_add(1, std::memory_order_relaxed);
    return real(dirfd, path, mode, flags);
}

int stat(const char* path, struct stat* out) noexcept {
    static auto real = norrow::bench::next_symbol<int (*)(const char*, struct stat*)>("stat");
    norrow::bench::stat_calls.fetch_add(1, std::memory_order_relaxed);
    return real(path, out);
}

int lstat(const char* path, struct stat* out) noexcept {
    static auto real = norrow::bench::next_symbol<int (*)(const char*, struct stat*)>("lstat");
    norrow::bench::lstat_calls.fetch_add(1, std::memory_order_relaxed);
    return real(path, out);
}

char* realpath(const char* path, char* resolved) noexcept {
    static auto real = norrow::bench::next_symbol<char* (*)(const char*, char*)>("realpath");
    norrow::bench::realpath_calls.fetch_add(1, std::memory_order_relaxed);
    return real(path, resolved);
}

}  // extern "C"
