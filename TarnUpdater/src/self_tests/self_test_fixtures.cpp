/*
 * Makes and reads the folders, bundles and small files that the self-tests work on. A FixtureRoot
 * creates one randomly named folder in the resolved temporary folder and owns it; callers then
 * place bundles and text files below it with the free functions. Its destructor deletes the whole
 * tree, so it must outlive every use of a path below it. Most failures come back as Result values
 * built from errno or a std::error_code, while the two readers answer with an empty set or no
 * text.
 */
#include "src/self_tests/self_test_fixtures.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/retry_after_signal.h"
#include "base/unique_fd.h"
#include "platform/file_reader.h"
#include "platform/property_list.h"
#include "platform/user_environment.h"

namespace tarn::updater {

std::string randomUuidText() {
    std::array<std::uint8_t, 16> bytes{};
    size_t filled = 0;
    // One call may deliver fewer bytes than asked for, so the loop requests the rest until all 16
    // are filled.
    while (filled < bytes.size()) {
        ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        }
    }
    // The upper half of byte 6 becomes the version 4, and the top two bits of byte 8 become binary
    // 10, the variant. A byte 0xFF turns into 0x4F in the first place and 0xBF in the second.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    char digits[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
    }
    return text;
}

tl::unexpected<UpdateError> filesystemFailure(const std::error_code& error) {
    return posixFailure(error.value());
}

Result<std::filesystem::path> resolvedTemporaryDirectory() {
    std::error_code error;
    // The folder must exist, as canonical fails for a missing path.
    std::filesystem::path resolved = std::filesystem::canonical(mac::temporaryDirectory(), error);
    if (error) {
        return filesystemFailure(error);
    }
    return resolved;
}

Result<FixtureRoot> FixtureRoot::create(std::string_view prefix) {
    auto temporary = resolvedTemporaryDirectory();
    if (!temporary) {
        return tl::unexpected(temporary.error());
    }
    std::filesystem::path path = *temporary / (std::string(prefix) + randomUuidText());
    // mkdir fails when the name is already taken, so a root never adopts, and later deletes, a
    // folder it did not make.
    if (::mkdir(path.c_str(), 0755) != 0) {
        return posixFailure(errno);
    }
    return FixtureRoot(std::move(path));
}

FixtureRoot::FixtureRoot(FixtureRoot&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value. Clearing it leaves one owner, so the folder is
    // removed once, by the object that received it.
    other.path_.clear();
}

FixtureRoot::~FixtureRoot() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

Result<> makeDirectories(const std::filesystem::path& path) {
    std::error_code error;
    // Folders that already exist are not an error here.
    std::filesystem::create_directories(path, error);
    if (error) {
        return filesystemFailure(error);
    }
    return {};
}

Result<std::filesystem::path> writeBundle(const std::filesystem::path& root, std::string_view name,
                                          std::string_view identifier, std::string_view version) {
    std::filesystem::path bundle = root / name;
    if (auto made = makeDirectories(bundle / "Contents"); !made) {
        return tl::unexpected(made.error());
    }
    // The bundle gets these two keys and nothing else: no executable and no signature.
    std::string plist =
        mac::xmlPropertyList({{"CFBundleIdentifier", std::string(identifier)},
                              {"CFBundleShortVersionString", std::string(version)}});
    if (auto written = writeTextFile(bundle / "Contents" / "Info.plist", plist); !written) {
        return tl::unexpected(written.error());
    }
    return bundle;
}

std::set<std::string> stagingDirectories() {
    std::set<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator listing("/Applications", error);
    if (error) {
        return names;
    }
    // Stepping with an error code: a listing that fails part way gives the empty set, as a listing
    // that cannot start does, instead of an exception.
    for (auto it = listing; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return {};
        }
        std::string name = it->path().filename().native();
        if (name.starts_with(".tarn-update.")) {
            names.insert(name);
        }
    }
    // An increment that fails also turns the iterator into the end iterator, so the loop stops
    // before its own test can run; the error is caught here.
    if (error) {
        return {};
    }
    return names;
}

Result<> writeTextFile(const std::filesystem::path& path, std::string_view text) {
    // A symbolic link as the last path component makes the open fail, so the file behind it is not
    // overwritten. The mode 0644 applies only to a newly created file and is reduced by the umask.
    base::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!file) {
        return posixFailure(errno);
    }
    // A write may take only part of the text; the written part is cut off and the rest tried
    // again. Empty text skips the loop and leaves an empty file.
    while (!text.empty()) {
        ssize_t written = base::retry_after_signal(::write, file.get(), text.data(), text.size());
        if (written < 0) return posixFailure(errno);
        text.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

std::optional<std::string> readTextFile(const std::filesystem::path& path) {
    auto content = mac::readWholeFile(AT_FDCWD, path.native());
    if (!content) {
        return std::nullopt;
    }
    return std::move(*content);
}

}  // namespace tarn::updater
