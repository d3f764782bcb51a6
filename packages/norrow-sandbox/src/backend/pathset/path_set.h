#pragma once
// A sorted list of paths in which no path lies inside another.

#include <string>
#include <string_view>
#include <vector>

namespace norrow {

class PathSet {
  public:
    const std::vector<std::string>& paths() const { return paths_; }
    bool empty() const { return paths_.empty(); }
    // Gives up the paths, in their order.
    std::vector<std::string> take_paths() && { return std::move(paths_); }

  private:
    friend void path_set_insert(PathSet& set, std::string path);
    friend bool path_set_covers(const PathSet& set, std::string_view path);
    std::vector<std::string> paths_;
    // The path_key of each path that is not written as its own key (else empty), so lookups split
    // no path again; no list at all while every path is its own key.
    std::vector<std::string> keys_;
    size_t last_insert_ = 0;  // paths inserted in order land right after the one before
};

// Adds a path unless an ancestor is present; removes the descendants it now covers.
void path_set_insert(PathSet& set, std::string path);

// Whether the set holds the path or one of its ancestors.
bool path_set_covers(const PathSet& set, std::string_view path);

// Sorts component by component and keeps the first of equal paths. The order among equal paths
// before they are merged is std::sort's, or with `stable` their given order.
void sort_unique_paths(std::vector<std::string>& paths, bool stable);

}  // namespace norrow
