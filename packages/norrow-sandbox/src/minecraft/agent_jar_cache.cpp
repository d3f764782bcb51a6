/*
 * Keeps the agent archive as a jar on disk under a name derived from its SHA-1 digest and returns
 * that path. agent_jar_cache computes the name, creates the folder, sweeps out prefixed jars that
 * have gone unused, then checks the file's digest and writes the file when it is missing or
 * differs. Refreshing the access time comes last and feeds later sweeps, which judge age by an
 * entry's latest time. Sweep and refresh problems are logged, while folder, read and write errors
 * fail the call.
 */
#include "minecraft/agent_jar_cache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "backend/pathset/path.h"
#include "base/retry_after_signal.h"
#include "base/unique_fd.h"
#include "minecraft/log_target.h"
#include "platform/attrlist.h"
#include "util/create_dir_all.h"
#include "util/log.h"
#include "util/utf8.h"

namespace norrow {

using tarn::base::retry_after_signal;
using tarn::base::UniqueFd;

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct DirClose {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A failed digest computation means OpenSSL itself is broken: end the process like a failed
// allocation.
[[noreturn]] void digest_unavailable() {
    std::fputs("SHA-1 digest unavailable\n", stderr);
    std::abort();
}

// The blocking pool's threads are detached, so one that made a digest may still be ending while the
// process exits. OpenSSL's own exit-time cleanup would then free the thread state that thread is
// releasing; the digests therefore leave OpenSSL's memory to the end of the process.
void start_digests() {
    // The exit handler is settled at OpenSSL's first initialization, so each digest routine calls
    // this before its first EVP call; repeated calls change nothing.
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) digest_unavailable();
}

// A write may take fewer bytes than offered; the view shrinks by what was taken, so 10 bytes with
// 6 written leaves 4 for the next round.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = retry_after_signal(::write, fd, bytes.data(), bytes.size());
        if (n < 0) return fail_os(errno);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Status full_fsync(int fd) {
    if (retry_after_signal(platform::fcntl_full_fsync, fd) != 0) return fail_os(errno);
    return {};
}

// Writes the archive beside the cache file and renames it into place; a concurrent writer that
// already put the right file there wins.
Status write_cache_file(const std::string& cache_path, std::string_view archive,
                        const Sha1Digest& digest) {
    // The same folder means the same file system, which rename needs to replace the target in one
    // step. The name still begins with the jar prefix, so a temporary file left by a killed
    // process is later swept like an old jar.
    std::string temp_path = cache_path + "." + std::to_string(std::random_device{}()) + ".new";
    UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail_os(errno);
    if (auto written = write_all(fd.get(), archive); !written) return written;
    // Flushed before the rename, so that the final name does not reach the disk ahead of the data.
    if (auto flushed = full_fsync(fd.get()); !flushed) return flushed;
    fd.reset();
    if (::rename(temp_path.c_str(), cache_path.c_str()) == 0) return {};
    // Saved now because unlink and the digest check may overwrite errno.
    int rename_errno = errno;
    ::unlink(temp_path.c_str());
    auto matches = file_digest_matches(cache_path, digest);
    if (!matches) return fail(std::move(matches.error()));
    if (*matches) return {};
    return fail_os(rename_errno);
}

// Sets the time explicitly, since reading a file need not update it on every mount. A failure just
// warns, as the jar itself is usable.
void refresh_access_time(const std::string& cache_path) {
    auto warn = [&](int err) {
        NORROW_WARN(kMinecraftLogTarget, "failed to update access time of " +
                                             utf8_lossy(cache_path) + ": " + os_error_text(err));
    };
    UniqueFd fd(::open(cache_path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return warn(errno);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    platform::attrlist list;
    list.commonattr = platform::ATTR_CMN_ACCTIME;
    if (platform::fsetattrlist(fd.get(), &list, &now, sizeof now, 0) != 0) warn(errno);
}

// Seconds decide and nanoseconds break a tie: 5 s 200 ns is later than 5 s 100 ns but not than 6 s
// 0 ns. Equal times give false.
bool later(const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// The last use of an entry: the latest of its times, a time that cannot be read counting as the
// epoch.
timespec last_touched(const platform::EntryTimes& times) {
    timespec latest{};
    for (const auto& t : {times.access, times.modification, times.creation}) {
        if (t && later(*t, latest)) latest = *t;
    }
    return latest;
}

bool unused_for_a_week(const timespec& latest, const timespec& now) {
    // The nanosecond difference may be negative and the sum still comes out right: from 99 s
    // 900000000 ns to 100 s 0 ns is 1000000000 - 900000000 = 100000000. An age of exactly the
    // limit still counts as used.
    int64_t elapsed_ns = (static_cast<int64_t>(now.tv_sec) - latest.tv_sec) * 1000000000 +
                         (static_cast<int64_t>(now.tv_nsec) - latest.tv_nsec);
    return elapsed_ns > kOldAgentJarSeconds * 1000000000;
}

}  // namespace

Sha1Digest sha1_digest(std::string_view bytes) {
    start_digests();
    Sha1Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 ||
        size != digest.size()) {
        digest_unavailable();
    }
    return digest;
}

std::string agent_jar_name(const Sha1Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name(kAgentJarPrefix);
    for (unsigned char byte : digest) {
        // High half first: byte 0xAF appends `a` then `f`, so the 20-byte digest becomes 40
        // digits.
        name += kHex[byte >> 4];
        name += kHex[byte & 0xF];
    }
    return name + ".jar";
}

Result<bool> file_digest_matches(const std::string& path, const Sha1Digest& expected) {
    auto read_error = [&](int err) {
        return fail(Error::os(err).context("reading " + utf8_lossy(path)));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A missing file is an ordinary mismatch, which leads agent_jar_cache to write it; other
        // open errors are passed on.
        if (errno == ENOENT) return false;
        return read_error(errno);
    }
    start_digests();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) digest_unavailable();
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = retry_after_signal(::read, fd.get(), buffer, sizeof buffer);
        if (n < 0) return read_error(errno);
        if (n == 0) break;
        if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) != 1) digest_unavailable();
    }
    Sha1Digest actual{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), actual.data(), &size) != 1) digest_unavailable();
    return actual == expected;
}

void remove_old_agent_jars(const std::string& dir, const std::string& keep, const timespec& now) {
    auto listing_failed = [&](int err) {
        NORROW_WARN(kMinecraftLogTarget, "failed to remove old jars from " + utf8_lossy(dir) +
                                             ": " + os_error_text(err));
    };
    auto entry_failed = [&](const std::string& path, int err) {
        NORROW_WARN(kMinecraftLogTarget,
                    "failed to remove old jar " + utf8_lossy(path) + ": " + os_error_text(err));
    };
    // The empty folder name is the current folder, as for the folder's creation.
    std::unique_ptr<DIR, DirClose> listing(::opendir(dir.empty() ? "." : dir.c_str()));
    if (!listing) return listing_failed(errno);
    for (;;) {
        // readdir returns null both at the end and on error, and only errno tells them apart, so a
        // value left by the previous round must be cleared.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) listing_failed(errno);
            return;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = path_join(dir, name);
        // The current jar is kept whatever its age. The comparison relies on `keep` having been
        // built by path_join from the same `dir`.
        if (path == keep || !name.starts_with(kAgentJarPrefix)) continue;
        platform::EntryTimes times;
        if (platform::entry_times(path, times) != 0) {
            entry_failed(path, errno);
            continue;
        }
        timespec latest = last_touched(times);
        // A time ahead of `now`, such as that of a jar refreshed by another process during the
        // sweep, gives no usable age, so the entry stays.
        if (later(latest, now)) continue;
        if (!times.is_regular_file || !unused_for_a_week(latest, now)) continue;
        if (::unlink(path.c_str()) != 0) entry_failed(path, errno);
    }
}

Result<std::string> agent_jar_cache(const std::string& dir, std::string_view archive) {
    Sha1Digest digest = sha1_digest(archive);
    std::string cache_path = path_join(dir, agent_jar_name(digest));

    // Both the sweep and the write need the folder to exist.
    if (auto made = create_dir_all(dir); !made) {
        return fail(std::move(made.error()).context("creating " + utf8_lossy(dir)));
    }

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    remove_old_agent_jars(dir, cache_path, now);

    auto matches = file_digest_matches(cache_path, digest);
    if (!matches) return fail(std::move(matches.error()));
    // The content is checked and not just the name, so a damaged file is replaced.
    if (!*matches) {
        if (auto written = write_cache_file(cache_path, archive, digest); !written) {
            return fail(std::move(written.error()));
        }
    }

    refresh_access_time(cache_path);
    return cache_path;
}

}  // namespace norrow
