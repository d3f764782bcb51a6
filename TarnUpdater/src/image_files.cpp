/*
 * Normalises the ownership and modes of an image tree and swaps two images in a single rename.
 * Normalisation makes one empty ACL, checks that the root's path runs through no link, then walks
 * the tree depth first, judging each entry by lstat before changing it. The walk stops at the
 * first failure and undoes nothing, so entries already visited keep their new owner and mode.
 */
#include "src/image_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/extended_acl.h"
#include "platform/rename_swap.h"
#include "src/image_paths.h"

namespace tarn::updater {
namespace {

struct AclDeleter {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using UniqueAcl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

struct DirDeleter {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirDeleter>;

// Borrows the empty ACL, which must outlive the walk; normalizeImagePermissions owns it in the
// same scope.
class PermissionWalk {
  public:
    // The added slash keeps siblings out: root /a/New.app gives the prefix /a/New.app/, which
    // /a/New.app2/x does not match.
    PermissionWalk(std::string rootPath, acl_t emptyAcl)
        : rootPrefix_(std::move(rootPath) + "/"), emptyAcl_(emptyAcl) {}

    Result<> visit(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return posixFailure(errno);
        }
        // Tested before the type, so a set-group-id folder is refused too.
        if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
            return updateFailure("Privileged image mode");
        }
        if (S_ISLNK(st.st_mode)) {
            return adoptLink(path);
        }
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            // One execute bit is enough: 0744 becomes 0755, while 0640 becomes 0644.
            bool executable = S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0;
            // A folder is adopted before it is read, so one that came as 0600 is already 0755 when
            // its children are listed and examined.
            if (auto made = adoptEntry(path, executable ? 0755 : 0644); !made) {
                return made;
            }
            return S_ISDIR(st.st_mode) ? visitChildren(path) : Result<>{};
        }
        return updateFailure("Special image file");
    }

  private:
    // A link may stay, with our ownership, only while it points inside the image.
    Result<> adoptLink(const std::string& path) {
        // Too many nested links resolve to an empty path, which fails the prefix test as well. So
        // does a link to the root itself, whose resolved path lacks the final slash.
        std::string resolved = resolvedImagePath(path).native();
        if (resolved.compare(0, rootPrefix_.size(), rootPrefix_) != 0) {
            return updateFailure("Escaping image link");
        }
        if (::lchown(path.c_str(), geteuid(), getegid()) != 0) {
            return posixFailure(errno);
        }
        return {};
    }

    Result<> adoptEntry(const std::string& path, mode_t mode) {
        if (::chown(path.c_str(), geteuid(), getegid()) != 0 ||
            platform::acl_set_link_np(path.c_str(), platform::ACL_TYPE_EXTENDED, emptyAcl_) != 0 ||
            ::chmod(path.c_str(), mode) != 0) {
            return posixFailure(errno);
        }
        return {};
    }

    Result<> visitChildren(const std::string& path) {
        UniqueDir dir(::opendir(path.c_str()));
        if (!dir) {
            return posixFailure(errno);
        }
        while (true) {
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared on each turn because visiting a child may have set it.
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                return errno == 0 ? Result<>{} : posixFailure(errno);
            }
            std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (auto visited = visit(path + "/" + name); !visited) {
                return visited;
            }
        }
    }

    std::string rootPrefix_;
    acl_t emptyAcl_;
};

}  // namespace

Result<> exchangeImages(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (platform::renameatx_np(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), platform::RENAME_SWAP) !=
        0) {
        return posixFailure(errno);
    }
    return {};
}

Result<> normalizeImagePermissions(const std::filesystem::path& root) {
    UniqueAcl emptyAcl(::acl_init(0));
    if (!emptyAcl) {
        return posixFailure(errno);
    }
    // Links are compared with this root after full resolution, so a root reached through a link
    // would make inner links seem to leave the image.
    if (!resolvesToItself(root)) {
        return updateFailure("Linked image root");
    }
    PermissionWalk walk(root.native(), emptyAcl.get());
    return walk.visit(root.native());
}

}  // namespace tarn::updater
