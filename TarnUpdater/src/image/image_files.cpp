/*
 * Swaps two application images and gives an image tree uniform ownership, modes and empty ACLs.
 * Both normalizeImagePermissions overloads first refuse a root reached through a link, then share
 * normalizeBelow, which runs one PermissionWalk. The walk settles each entry before descending
 * into it and stops at the first error, leaving entries already changed as they are.
 */
#include "src/image/image_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "platform/extended_acl.h"
#include "platform/rename_swap.h"
#include "src/image/folder_entries.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;

struct AclDeleter {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using UniqueAcl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

// Walks the image by folder descriptors and entry names, so no step goes through a name that
// another process could redirect; paths are kept only to check where links lead.
class PermissionWalk {
  public:
    PermissionWalk(fs::path rootPath, acl_t emptyAcl)
        : rootPath_(std::move(rootPath)),
          rootPrefix_(rootPath_.native() + "/"),
          emptyAcl_(emptyAcl) {}

    Result<> visitRoot(int folder, const std::string& name) {
        return visit(folder, name, rootPath_);
    }

  private:
    Result<> visit(int folder, const std::string& name, const fs::path& path) {
        struct stat st {};
        if (platform::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return posixFailure(errno);
        }
        // Tested before this entry is changed, since chown or chmod could clear the bits and hide
        // them.
        if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) {
            return updateFailure("Privileged image mode");
        }
        if (S_ISLNK(st.st_mode)) {
            return adoptLink(folder, name, path);
        }
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
            // The old mode only picks between two results: a file of 0700 or 0610 becomes 0755,
            // one of 0600 becomes 0644, and a folder becomes 0755 whatever it had.
            bool executable = S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0;
            if (auto made = adoptEntry(folder, name, executable ? 0755 : 0644); !made) {
                return made;
            }
            // The folder was adopted first, so one that arrived as 0000 is already 0755 when
            // visitFolder opens it.
            return S_ISDIR(st.st_mode) ? visitFolder(folder, name, path) : Result<>{};
        }
        return updateFailure("Special image file");
    }

    // A link may stay, with our ownership, only while it points inside the image.
    Result<> adoptLink(int folder, const std::string& name, const fs::path& path) {
        HeldFolder root{rootPath_, rootFd_};
        std::string resolved = resolvedImagePath(path, &root).native();
        if (!resolved.starts_with(rootPrefix_)) {
            return updateFailure("Escaping image link");
        }
        if (::fchownat(folder, name.c_str(), geteuid(), getegid(), AT_SYMLINK_NOFOLLOW) != 0) {
            return posixFailure(errno);
        }
        return {};
    }

    // An extended ACL can grant access beyond the mode bits, so it is replaced by the empty one as
    // well. The calls stop at the first failure, whose errno is the one reported.
    Result<> adoptEntry(int folder, const std::string& name, mode_t mode) {
        if (::fchownat(folder, name.c_str(), geteuid(), getegid(), AT_SYMLINK_NOFOLLOW) != 0 ||
            platform::acl_set_linkat_np(folder, name.c_str(), platform::ACL_TYPE_EXTENDED,
                                        emptyAcl_) != 0 ||
            ::fchmodat(folder, name.c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
            return posixFailure(errno);
        }
        return {};
    }

    Result<> visitFolder(int parent, const std::string& name, const fs::path& path) {
        base::UniqueFd folder(
            ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            return posixFailure(errno);
        }
        // Set before any child is visited, because adoptLink reads it; the descriptor is only
        // borrowed from the local owner above.
        if (path == rootPath_) {
            rootFd_ = folder.get();
        }
        // Each nesting level holds two descriptors open, this one and the copy forEachEntry lists.
        return forEachEntry(folder.get(), [&](const std::string& child) {
            return visit(folder.get(), child, path / child);
        });
    }

    fs::path rootPath_;
    // The trailing slash keeps siblings out: for root /a/X.app, a link to /a/X.app2/f fails the
    // prefix test, and so does a link to the root itself.
    std::string rootPrefix_;
    acl_t emptyAcl_;
    int rootFd_ = -1;  // the root folder's descriptor while its tree is walked
};

Result<> normalizeBelow(int folder, const std::string& name, const fs::path& rootPath,
                        acl_t emptyAcl) {
    PermissionWalk walk(rootPath, emptyAcl);
    return walk.visitRoot(folder, name);
}

}  // namespace

Result<> exchangeImages(const fs::path& a, const fs::path& b) {
    return exchangeImages(AT_FDCWD, a.native(), AT_FDCWD, b.native());
}

Result<> exchangeImages(int aFolder, const std::string& a, int bFolder, const std::string& b) {
    // Both names must exist; they trade places in one step, so neither is missing in between.
    if (platform::renameatx_np(aFolder, a.c_str(), bFolder, b.c_str(), platform::RENAME_SWAP) !=
        0) {
        return posixFailure(errno);
    }
    return {};
}

Result<> normalizeImagePermissions(const fs::path& root) {
    // Owned here until return, since the walk only borrows the pointer.
    UniqueAcl emptyAcl(::acl_init(0));
    if (!emptyAcl) {
        return posixFailure(errno);
    }
    if (!resolvesToItself(root)) {
        return updateFailure("Linked image root");
    }
    // A bare name such as X.app has no parent part, so it is looked up in the current folder.
    const fs::path parent = root.has_parent_path() ? root.parent_path() : fs::path(".");
    base::UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return posixFailure(errno);
    }
    return normalizeBelow(folder.get(), root.filename().native(), root, emptyAcl.get());
}

Result<> normalizeImagePermissions(const HeldFolder& folder, const std::string& name) {
    UniqueAcl emptyAcl(::acl_init(0));
    if (!emptyAcl) {
        return posixFailure(errno);
    }
    const fs::path root = folder.path / name;
    // The comparison is exact, so folder.path must already be fully resolved; the link test in
    // adoptLink relies on that form too.
    if (resolvedImagePath(root, &folder) != root) {
        return updateFailure("Linked image root");
    }
    return normalizeBelow(folder.descriptor, name, root, emptyAcl.get());
}

}  // namespace tarn::updater
