#include "util/create_dir_all.h"

#include <filesystem>
#include <system_error>

namespace norrow {

Status create_dir_all(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return fail_os(ec.value());
    return {};
}

}  // namespace norrow
