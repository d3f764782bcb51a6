#include "backend/pathset/path_set.h"

#include <algorithm>
#include <utility>

#include "backend/pathset/path.h"

namespace norrow {

namespace {

std::string_view key_at(const std::vector<std::string>& paths, const std::vector<std::string>& keys,
                        size_t i) {
    return keys.empty() || keys[i].empty() ? std::string_view(paths[i]) : std::string_view(keys[i]);
}

// First position whose key does not sort before `key`, trying first the place `hint`.
size_t lower_bound(const std::vector<std::string>& paths, const std::vector<std::string>& keys,
                   std::string_view key, size_t hint) {
    auto before = [&](size_t i) { return key_compare(key_at(paths, keys, i), key) < 0; };
    const size_t n = paths.size();
    if (hint <= n && (hint == 0 || before(hint - 1)) && (hint == n || !before(hint))) return hint;
    size_t low = 0;
    size_t high = n;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (before(mid))
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

}  // namespace

void path_set_insert(PathSet& set, std::string path) {
    std::vector<std::string>& paths = set.paths_;
    std::vector<std::string>& keys = set.keys_;
    std::string made_key = is_plain_path(path) ? std::string() : path_key(path);
    std::string_view key = made_key.empty() ? std::string_view(path) : made_key;
    size_t at = lower_bound(paths, keys, key, set.last_insert_ + 1);
    if (at < paths.size() && key_at(paths, keys, at) == key) return;
    // Sorted and free of nesting: only the path just before can be an ancestor.
    if (at > 0 && key_inside(key, key_at(paths, keys, at - 1))) return;
    // The descendants of the new path follow it directly.
    size_t end = at;
    while (end < paths.size() && key_inside(key_at(paths, keys, end), key)) ++end;
    // Keys are kept only once some path is not its own; from then on, one for every path.
    const bool keeps_keys = !keys.empty() || !made_key.empty();
    if (keys.empty() && keeps_keys) keys.resize(paths.size());
    paths.erase(paths.begin() + at, paths.begin() + end);
    paths.insert(paths.begin() + at, std::move(path));
    if (keeps_keys) {
        keys.erase(keys.begin() + at, keys.begin() + end);
        keys.insert(keys.begin() + at, std::move(made_key));
    }
    set.last_insert_ = at;
}

bool path_set_covers(const PathSet& set, std::string_view path) {
    std::string made_key = is_plain_path(path) ? std::string() : path_key(path);
    std::string_view key = made_key.empty() ? path : std::string_view(made_key);
    size_t at = lower_bound(set.paths_, set.keys_, key, set.paths_.size() + 1);
    if (at < set.paths_.size() && key_at(set.paths_, set.keys_, at) == key) return true;
    return at > 0 && key_inside(key, key_at(set.paths_, set.keys_, at - 1));
}

void sort_unique_paths(std::vector<std::string>& paths, bool stable) {
    // Each path is split once (a plain one is its own key), and the sort moves only places in the
    // list: its comparisons, and so its order, are those it would make on the paths themselves.
    std::vector<std::string> made_keys;
    made_keys.reserve(paths.size());  // never moved, so the views into it hold
    std::vector<std::string_view> keys;
    keys.reserve(paths.size());
    for (const std::string& p : paths) {
        if (is_plain_path(p)) {
            keys.push_back(p);
        } else {
            keys.push_back(made_keys.emplace_back(path_key(p)));
        }
    }
    std::vector<size_t> order(paths.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto less = [&](size_t a, size_t b) { return key_compare(keys[a], keys[b]) < 0; };
    auto same = [&](size_t a, size_t b) { return keys[a] == keys[b]; };

    // Lists mostly come sorted but for a few paths at the end: sort those and merge. That is the
    // stable sort of the whole list; it is also std::sort's result when no two paths are equal,
    // and otherwise std::sort runs on the list as given, since its order among equal paths is
    // its own.
    auto run_end = std::is_sorted_until(order.begin(), order.end(), less);
    std::stable_sort(run_end, order.end(), less);
    std::inplace_merge(order.begin(), run_end, order.end(), less);
    if (!stable && std::adjacent_find(order.begin(), order.end(), same) != order.end()) {
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), less);
    }
    order.erase(std::unique(order.begin(), order.end(), same), order.end());

    std::vector<std::string> sorted;
    sorted.reserve(order.size());
    for (size_t i : order) sorted.push_back(std::move(paths[i]));
    paths = std::move(sorted);
}

}  // namespace norrow
