#include "util/create_dir_all.h"

#include <sys/stat.h>

#include <cerrno>

namespace norrow {
namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path without its last component ("" for a single relative component, "/" for the root's
// children); trailing separators are not a component.
std::string parent_of(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;  // the root itself
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return "";
    size_t parent_end = path.find_last_not_of('/', slash);
    return parent_end == std::string::npos ? "/" : path.substr(0, parent_end + 1);
}

// mkdir, and on ENOENT the parents first; what already exists must be a folder, else the system's
// error for the attempt stands.
Status make_folder(const std::string& path) {
    if (path.empty()) return {};
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == ENOENT) {
        const std::string parent = parent_of(path);
        if (parent != path) {
            if (Status made = make_folder(parent); !made) return made;
            if (::mkdir(path.c_str(), 0777) == 0) return {};
            err = errno;
        }
    }
    if (is_folder(path)) return {};
    return fail_os(err);
}

}  // namespace

Status create_dir_all(const std::string& path) {
    if (path.find('\0') != std::string::npos) return fail_os(EINVAL);
    return make_folder(path);
}

}  // namespace norrow
