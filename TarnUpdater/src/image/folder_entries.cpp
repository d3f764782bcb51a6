#include "src/image/folder_entries.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/unique_fd.h"

namespace tarn::updater {
namespace {

struct DirDeleter {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirDeleter>;

}  // namespace

Result<> forEachEntry(int folder, const std::function<Result<>(const std::string& name)>& visit) {
    // A copy of the descriptor: closedir closes the one it lists, and folder stays the caller's.
    base::UniqueFd copy(::dup(folder));
    if (!copy) {
        return posixFailure(errno);
    }
    UniqueDir dir(::fdopendir(copy.get()));
    if (!dir) {
        return posixFailure(errno);
    }
    (void)copy.release();  // the listing owns it now
    while (true) {
        // readdir reports its end and its failure alike; only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0 ? Result<>{} : posixFailure(errno);
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (auto visited = visit(name); !visited) {
            return visited;
        }
    }
}

}  // namespace tarn::updater
