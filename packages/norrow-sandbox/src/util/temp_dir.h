#pragma once
// Owner of a temporary folder: removes it with everything in it when dropped (failures ignored).

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace norrow {

class TempDir {
  public:
    TempDir() = default;
    explicit TempDir(std::string path) : path_(std::move(path)) {}
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() { remove(); }

    const std::string& path() const { return path_; }
    bool empty() const { return path_.empty(); }
    // Gives up ownership: the folder stays.
    std::string release() { return std::exchange(path_, {}); }

  private:
    void remove() {
        if (path_.empty()) return;
        // An empty folder, the usual case, goes with one call; the tree walk is for the rest.
        if (::rmdir(path_.c_str()) != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
        path_.clear();
    }
    std::string path_;
};

}  // namespace norrow
