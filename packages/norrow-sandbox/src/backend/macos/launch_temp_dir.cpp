/*
 * Creates a uniquely named folder by letting mkdir itself decide whether a random name is free,
 * and hands it over as an owning TempDir.
 */
#include "backend/macos/launch_temp_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "backend/pathset/path.h"

namespace norrow {

std::string random_launch_suffix() {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded on first use, needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    std::string suffix(6, '\0');
    for (char& c : suffix) c = kAlphabet[pick(generator)];
    return suffix;
}

Result<TempDir> make_launch_temp_dir(std::string_view parent,
                                     const std::function<std::string()>& suffix) {
    for (size_t attempt = 0; attempt < kLaunchTempDirAttempts; ++attempt) {
        std::string path = path_join(parent, std::string(kLaunchTempDirPrefix) + suffix());
        if (::mkdir(path.c_str(), 0777) == 0) return TempDir(std::move(path));
        // Only a taken name is worth another try; other errors, such as a missing parent, would
        // recur with each suffix.
        if (errno != EEXIST) return fail(Error::last_os().context(path));
    }
    return fail(Error::msg("too many temporary files exist").context(std::string(parent)));
}

}  // namespace norrow
