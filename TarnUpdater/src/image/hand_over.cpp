#include "src/image/hand_over.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/unique_fd.h"
#include "src/image/folder_entries.h"

namespace tarn::updater {
namespace {

constexpr const char* consoleDevice = "/dev/console";
constexpr const char* handOverGroup = "admin";

// The login name owning the console, as `stat -f%Su /dev/console` gives it.
std::optional<std::string> consoleOwner() {
    struct stat console {};
    if (::lstat(consoleDevice, &console) != 0) {
        return std::nullopt;
    }
    const passwd* entry = ::getpwuid(console.st_uid);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return std::string(entry->pw_name);
}

// Nobody, or a system account that sits at the console before anyone logs in.
bool isConsoleUser(const std::string& name) {
    constexpr std::array<std::string_view, 3> systemAccounts = {"root", "loginwindow",
                                                                "_mbsetupuser"};
    return !name.empty() &&
           std::find(systemAccounts.begin(), systemAccounts.end(), name) == systemAccounts.end();
}

// u+rwX,go+rX: X gives execute to everyone for a folder or a file that has some execute bit.
mode_t handedOverMode(mode_t mode) {
    mode_t added = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    if (S_ISDIR(mode) || (mode & 0111) != 0) {
        added |= 0111;
    }
    return (mode | added) & 07777;
}

class HandOverWalk {
  public:
    HandOverWalk(uid_t user, gid_t group) : user_(user), group_(group) {}

    Result<> folder(int fd) {
        if (auto adopted = adopt(fd); !adopted) {
            return adopted;
        }
        return forEachEntry(fd, [&](const std::string& name) { return visit(fd, name); });
    }

  private:
    Result<> visit(int parent, const std::string& name) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return posixFailure(errno);
        }
        if (S_ISLNK(st.st_mode)) {
            if (::fchownat(parent, name.c_str(), user_, group_, AT_SYMLINK_NOFOLLOW) != 0) {
                return posixFailure(errno);
            }
            return {};
        }
        if (S_ISDIR(st.st_mode)) {
            base::UniqueFd child(
                ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child) {
                return posixFailure(errno);
            }
            return folder(child.get());
        }
        if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
            // O_NONBLOCK: should a pipe take the file's place, the open does not wait for it.
            base::UniqueFd child(::openat(
                parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!child) {
                return posixFailure(errno);
            }
            struct stat opened {};
            if (::fstat(child.get(), &opened) != 0) {
                return posixFailure(errno);
            }
            if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
                return {};
            }
            return adopt(child.get());
        }
        // Devices, pipes, sockets and files with more links stay as they are.
        return {};
    }

    // The owner first: changing it may clear set-id bits, and the new mode builds on what is left.
    Result<> adopt(int fd) {
        struct stat st {};
        if (::fchown(fd, user_, group_) != 0 || ::fstat(fd, &st) != 0 ||
            ::fchmod(fd, handedOverMode(st.st_mode)) != 0) {
            return posixFailure(errno);
        }
        return {};
    }

    uid_t user_;
    gid_t group_;
};

}  // namespace

bool handedOverLocation(const std::filesystem::path& app) {
    const std::string& text = app.native();
    constexpr std::string_view folder = "/Applications/";
    if (!text.starts_with(folder)) {
        return false;
    }
    const std::string_view name = std::string_view(text).substr(folder.size());
    return name.find('/') == std::string_view::npos && name.ends_with(".app");
}

std::optional<std::string> handOverUser(const std::filesystem::path& app,
                                        std::string_view invokingUser) {
    if (::geteuid() != 0 || !handedOverLocation(app)) {
        return std::nullopt;
    }
    std::optional<std::string> owner = consoleOwner();
    if (!owner || !isConsoleUser(*owner) || *owner != invokingUser) {
        return std::nullopt;
    }
    return owner;
}

Result<> handOverTree(int tree, const std::string& user) {
    const passwd* account = ::getpwnam(user.c_str());
    if (account == nullptr) {
        return updateFailure("Unknown user " + user);
    }
    const uid_t uid = account->pw_uid;
    const group* admin = ::getgrnam(handOverGroup);
    if (admin == nullptr) {
        return updateFailure(std::string("Unknown group ") + handOverGroup);
    }
    HandOverWalk walk(uid, admin->gr_gid);
    return walk.folder(tree);
}

void handOverInstalledApplication(int tree, const std::filesystem::path& app,
                                  std::string_view invokingUser) {
    std::optional<std::string> user = handOverUser(app, invokingUser);
    if (!user || handOverTree(tree, *user)) {
        return;
    }
    // One write, so the line cannot interleave with another process's output.
    const std::string line = "Tarn: could not hand the app to " + *user + "\n";
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace tarn::updater
