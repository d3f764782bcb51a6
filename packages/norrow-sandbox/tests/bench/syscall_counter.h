#pragma once
// Counts the file-system lookups a benchmark's own process makes: readlink, faccessat, stat, lstat
// and realpath are defined here and forward to the C library, so calls from the engine (linked into
// the benchmark program) and from the C++ library pass through them. Include it in one source file
// of a program only. A lookup made inside the C library (realpath's own readlink calls) is not
// seen: the realpath count stands for those.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace norrow::bench {

struct SyscallCounts {
    uint64_t readlink = 0;
    uint64_t faccessat = 0;
    uint64_t stat = 0;
    uint64_t lstat = 0;
    uint64_t realpath = 0;
};

inline std::atomic<uint64_t> readlink_calls{0};
inline std::atomic<uint64_t> faccessat_calls{0};
inline std::atomic<uint64_t> stat_calls{0};
inline std::atomic<uint64_t> lstat_calls{0};
inline std::atomic<uint64_t> realpath_calls{0};

inline SyscallCounts syscall_counts() {
    return {readlink_calls.load(), faccessat_calls.load(), stat_calls.load(), lstat_calls.load(),
            realpath_calls.load()};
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
