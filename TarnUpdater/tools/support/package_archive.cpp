/*
 * Carries a folder tree through a flat byte string and back onto disk, with Package as the form
 * between the steps. packageFromFolder collects sorted entries, serializedPackage writes them
 * after a text header, parsedPackage reads that same layout back, and installPackage creates the
 * entries in the order it is given. The writer and the parser share the layout, so a change to one
 * needs the same change in the other. Failures come back as PlatformError results, either from
 * errno or from formatError for bad content.
 */
#include "tools/support/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/retry_after_signal.h"
#include "platform/file_reader.h"

namespace tarn::tools {
namespace fs = std::filesystem;
namespace {

// The newline belongs to the magic, so the parser starts reading header lines right after its last
// byte.
constexpr std::string_view packageMagic = "TARNPKG1\n";

mac::PlatformError formatError(std::string text) {
    return mac::PlatformError{"PKGErrorDomain", 1, std::move(text)};
}

}  // namespace

// Links are stored as links: the walk does not descend through them, and lstat looks at the link
// and not at its target.
mac::PlatformResult<Package> packageFromFolder(const fs::path& root) {
    Package package;
    std::error_code error;
    fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
    if (error) return mac::posixPlatformFailure(error.value());
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) return mac::posixPlatformFailure(error.value());
        struct stat status {};
        if (::lstat(walk->path().c_str(), &status) != 0) return mac::posixPlatformFailure(errno);
        PackageEntry entry;
        // With root /tmp/r the file /tmp/r/bin/app is stored as "bin/app", so the package does not
        // depend on where it was built.
        entry.path = walk->path().lexically_relative(root).generic_string();
        // Keeps the permission, setuid, setgid and sticky bits; the file type goes into entry.type
        // instead.
        entry.mode = status.st_mode & 07777;
        if (S_ISLNK(status.st_mode)) {
            entry.type = 'L';
            entry.data = fs::read_symlink(walk->path(), error).string();
        } else if (S_ISDIR(status.st_mode)) {
            entry.type = 'D';
        } else if (S_ISREG(status.st_mode)) {
            auto content = mac::readWholeFile(AT_FDCWD, walk->path().native());
            if (!content) return tl::unexpected(content.error());
            entry.data = std::move(*content);
        } else {
            return tl::unexpected(formatError("unsupported file type: " + entry.path));
        }
        package.entries.push_back(std::move(entry));
    }
    // Parents sort before their children, so installing in order always finds the folder made.
    std::sort(package.entries.begin(), package.entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.path < b.path; });
    return package;
}

// Each entry is a header line, then path and data with nothing between them. A file "a/b" with
// mode 0644 and content "hello" becomes "F 0644 3 5", a newline and "a/bhello". The byte counts
// let paths and data hold newlines or zero bytes.
std::string serializedPackage(const Package& package) {
    std::string out(packageMagic);
    out += "identifier=" + package.identifier + "\n";
    out += "version=" + package.version + "\n";
    out += "install-location=" + package.installLocation + "\n\n";
    for (const PackageEntry& entry : package.entries) {
        char header[96];
        std::snprintf(header, sizeof header, "%c %04o %zu %zu\n", entry.type, entry.mode,
                      entry.path.size(), entry.data.size());
        out += header;
        out += entry.path;
        out += entry.data;
    }
    return out;
}

// Reads header lines up to the first empty one, then entries until the bytes run out, so a package
// without entries is valid.
mac::PlatformResult<Package> parsedPackage(const std::string& bytes) {
    if (!bytes.starts_with(packageMagic)) return tl::unexpected(formatError("not a package"));
    std::size_t at = packageMagic.size();
    Package package;
    for (;;) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return tl::unexpected(formatError("truncated header"));
        std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (line.empty()) break;
        // Splits at the first '=', so "version=1=2" gives the value "1=2". Unknown keys are
        // skipped, a repeated key keeps its last value and a missing one keeps the default of
        // Package.
        auto equals = line.find('=');
        if (equals == std::string::npos) return tl::unexpected(formatError("bad header line"));
        std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "identifier") package.identifier = value;
        if (key == "version") package.version = value;
        if (key == "install-location") package.installLocation = value;
    }
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return tl::unexpected(formatError("truncated entry"));
        PackageEntry entry;
        std::size_t pathSize = 0;
        std::size_t dataSize = 0;
        if (std::sscanf(bytes.c_str() + at, "%c %o %zu %zu", &entry.type, &entry.mode, &pathSize,
                        &dataSize) != 4 ||
            end + 1 + pathSize + dataSize > bytes.size()) {
            return tl::unexpected(formatError("malformed entry"));
        }
        // For the header "F 0644 3 5" the path is the 3 bytes after the newline, the data the next
        // 5, and the next entry starts 8 bytes after the header line.
        entry.path = bytes.substr(end + 1, pathSize);
        entry.data = bytes.substr(end + 1 + pathSize, dataSize);
        at = end + 1 + pathSize + dataSize;
        // Compares whole path parts, so "a/../b" is refused and "a..b" passes. An absolute path is
        // refused because base / entry.path would drop base.
        fs::path relative(entry.path);
        bool escapes = relative.is_absolute() ||
                       std::any_of(relative.begin(), relative.end(),
                                   [](const fs::path& part) { return part == ".."; });
        if (escapes || entry.path.empty()) return tl::unexpected(formatError("unsafe entry path"));
        package.entries.push_back(std::move(entry));
    }
    return package;
}

// Makes no missing parents for an entry, so a folder's entry must come before its content. Stops
// at the first failure; entries already installed stay.
mac::PlatformResult<> installPackage(const Package& package, const fs::path& target) {
    // relative_path drops the leading '/', since joining an absolute path would discard target:
    // "/tmp/t" and "/Applications" give "/tmp/t/Applications".
    fs::path base = target / fs::path(package.installLocation).relative_path();
    std::error_code error;
    fs::create_directories(base, error);
    if (error) return mac::posixPlatformFailure(error.value());
    for (const PackageEntry& entry : package.entries) {
        fs::path path = base / entry.path;
        // Setuid, setgid and sticky bits recorded in the package are not installed.
        mode_t mode = entry.mode & 0777;
        if (entry.type == 'D') {
            // EEXIST lets a repeated install reuse the folder. The chmod after it sets the
            // recorded mode, which the umask may have cut in mkdir.
            if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
                return mac::posixPlatformFailure(errno);
            ::chmod(path.c_str(), mode);
        } else if (entry.type == 'L') {
            ::unlink(path.c_str());
            if (::symlink(entry.data.c_str(), path.c_str()) != 0)
                return mac::posixPlatformFailure(errno);
        } else {
            ::unlink(path.c_str());
            // O_EXCL makes a new file after the unlink, so a process that has the old one open
            // keeps its content. The umask can reduce mode here; fchmod restores it once the data
            // is written.
            int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd < 0) return mac::posixPlatformFailure(errno);
            std::size_t done = 0;
            // One write may take only part of the data, so done marks where the next one starts.
            while (done < entry.data.size()) {
                ssize_t wrote = base::retry_after_signal(::write, fd, entry.data.data() + done,
                                                         entry.data.size() - done);
                if (wrote <= 0) {
                    // Saved first because close may change errno.
                    int saved = errno;
                    ::close(fd);
                    return mac::posixPlatformFailure(saved);
                }
                done += static_cast<std::size_t>(wrote);
            }
            ::fchmod(fd, mode);
            ::close(fd);
        }
    }
    return {};
}

}  // namespace tarn::tools
