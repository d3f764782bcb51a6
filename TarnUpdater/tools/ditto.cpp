// Stand-in for macOS ditto SRC DST: copies a file or a folder tree, recreating symbolic links as
// links and keeping modes (and so the stand-in signatures, which are files). Leaves out archives
// (-c, -x), resource forks, extended attributes, ACLs and architecture thinning.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/retry_after_signal.h"
#include "tools/support/tool_output.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view tool = "ditto";

// Reads errno, so it must be called before any other call that could change it. copyFile builds
// its message ahead of closing the source for this reason.
std::string failure(const fs::path& path) { return path.string() + ": " + std::strerror(errno); }

// Copies the bytes of one regular file. After a failure midway the part already written stays at
// the destination.
bool copyFile(const fs::path& from, const fs::path& to, mode_t mode, std::string& error) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return error = failure(from), false;
    ::unlink(to.c_str());
    // The old entry was unlinked just before, so O_EXCL makes a new file: nothing is written
    // through a link, and other hard links to the old file keep their contents. The umask may cut
    // the mode here, which the fchmod at the end makes good: 0755 under umask 077 starts as 0700.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (out < 0) {
        error = failure(to);
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (ssize_t got;
         (got = tarn::base::retry_after_signal(::read, in, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            ok = false;
            break;
        }
        // One write may take less than it was given, so the rest is offered again from where it
        // stopped.
        for (ssize_t done = 0; done < got;) {
            ssize_t wrote = tarn::base::retry_after_signal(::write, out, buffer + done,
                                                           static_cast<std::size_t>(got - done));
            if (wrote <= 0) {
                ok = false;
                break;
            }
            done += wrote;
        }
        if (!ok) break;
    }
    if (!ok) error = failure(to);
    ::fchmod(out, mode & 07777);
    ::close(out);
    ::close(in);
    return ok;
}

// lstat looks at the entry itself, so a link is recreated with its target text unchanged, even
// when it points nowhere. Anything but a link, a regular file or a folder is an error, and the
// first error ends the whole copy.
bool copyEntry(const fs::path& from, const fs::path& to, std::string& error) {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) return error = failure(from), false;
    if (S_ISLNK(status.st_mode)) {
        std::error_code code;
        fs::path target = fs::read_symlink(from, code);
        if (code) return error = from.string() + ": " + code.message(), false;
        ::unlink(to.c_str());
        if (::symlink(target.c_str(), to.c_str()) != 0) return error = failure(to), false;
        return true;
    }
    if (S_ISREG(status.st_mode)) return copyFile(from, to, status.st_mode, error);
    if (!S_ISDIR(status.st_mode)) return error = from.string() + ": unsupported file type", false;
    struct stat existing {};
    // An existing folder is merged into: entries of the same name are replaced and others stay. A
    // new one starts as 0700 so that it can be filled even if the source is read-only, and gets
    // its real mode only after its contents.
    if (::lstat(to.c_str(), &existing) != 0) {
        if (::mkdir(to.c_str(), 0700) != 0) return error = failure(to), false;
    } else if (!S_ISDIR(existing.st_mode)) {
        return error = to.string() + ": Not a directory", false;
    }
    std::error_code code;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, code)) {
        if (!copyEntry(entry.path(), to / entry.path().filename(), error)) return false;
    }
    if (code) return error = from.string() + ": " + code.message(), false;
    ::chmod(to.c_str(), status.st_mode & 07777);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    std::vector<std::string> arguments = tarn::tools::argumentsOf(argc, argv);
    if (arguments.size() != 2) return tarn::tools::fail(tool, "usage: ditto SRC DST", 1);
    fs::path from = arguments[0];
    fs::path to = arguments[1];
    struct stat source {};
    struct stat destination {};
    if (::lstat(from.c_str(), &source) != 0) {
        return tarn::tools::fail(tool,
                                 "Cannot get the real path for source '" + from.string() + "'");
    }
    // A file copied onto an existing folder lands inside it.
    if (!S_ISDIR(source.st_mode) && ::stat(to.c_str(), &destination) == 0 &&
        S_ISDIR(destination.st_mode)) {
        to /= from.filename();
    }
    std::error_code code;
    // A failure here is not reported at once; the copy then fails on the missing parent and gives
    // the message.
    if (to.has_parent_path()) fs::create_directories(to.parent_path(), code);
    std::string error;
    if (!copyEntry(from, to, error)) return tarn::tools::fail(tool, error);
    return 0;
}
