#include "backend/pathset/path_set.h"

#include <algorithm>

#include "backend/pathset/path.h"

namespace norrow {

namespace {

// First position whose path does not sort before `path`.
std::vector<std::string>::const_iterator lower_bound(const std::vector<std::string>& paths,
                                                     std::string_view path) {
    return std::lower_bound(
        paths.begin(), paths.end(), path,
        [](const std::string& a, std::string_view b) { return path_compare(a, b) < 0; });
}

}  // namespace

void path_set_insert(PathSet& set, std::string path) {
    std::vector<std::string>& paths = set.paths_;
    auto at = lower_bound(paths, path);
    if (at != paths.end() && path_equal(*at, path)) return;
    // Sorted and free of nesting: only the path just before can be an ancestor.
    if (at != paths.begin() && path_inside(path, *std::prev(at))) return;
    // The descendants of the new path follow it directly.
    auto end = at;
    while (end != paths.end() && path_inside(*end, path)) ++end;
    auto k = paths.erase(at, end);
    paths.insert(k, std::move(path));
}

bool path_set_covers(const PathSet& set, std::string_view path) {
    const std::vector<std::string>& paths = set.paths();
    auto at = lower_bound(paths, path);
    if (at != paths.end() && path_equal(*at, path)) return true;
    return at != paths.begin() && path_inside(path, *std::prev(at));
}

}  // namespace norrow
