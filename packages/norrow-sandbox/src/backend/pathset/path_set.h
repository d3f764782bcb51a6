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

private:
    friend void path_set_insert(PathSet& set, std::string path);
    std::vector<std::string> paths_;
};

// Adds a path unless an ancestor is present; removes the descendants it now covers.
void path_set_insert(PathSet& set, std::string path);

// Whether the set holds the path or one of its ancestors.
bool path_set_covers(const PathSet& set, std::string_view path);

}  // namespace norrow
