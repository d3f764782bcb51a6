/*
 * Resolves a path to one without links, component by component, without requiring that it exists.
 * A queue holds what is still to be walked, while resolved holds the part already free of links.
 */
#include "src/image_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <system_error>

namespace tarn::updater {
namespace {

// Bounds link cycles: a link to itself is expanded 40 times, and the next attempt yields the empty
// path.
constexpr int maximumLinkExpansions = 40;

std::deque<std::string> componentsOf(const std::filesystem::path& path) {
    std::deque<std::string> components;
    for (const auto& part : path.relative_path()) {
        if (!part.empty()) {
            components.push_back(part.string());
        }
    }
    return components;
}

bool readLink(const std::filesystem::path& link, std::filesystem::path& target) {
    std::error_code error;
    target = std::filesystem::read_symlink(link, error);
    return !error;
}

}  // namespace

std::filesystem::path resolvedImagePath(const std::filesystem::path& path) {
    std::filesystem::path start = path;
    if (start.is_relative()) {
        std::error_code error;
        start = std::filesystem::current_path(error) / path;
    }
    std::deque<std::string> pending = componentsOf(start);
    std::filesystem::path resolved = "/";
    int expansions = 0;
    while (!pending.empty()) {
        std::string component = std::move(pending.front());
        pending.pop_front();
        if (component == ".") {
            continue;
        }
        if (component == "..") {
            // Applied after links are expanded: if /a/b links to /x/y, then /a/b/.. gives /x, not
            // /a.
            resolved = resolved.parent_path();
            continue;
        }
        std::filesystem::path candidate = resolved / component;
        struct stat st {};
        std::filesystem::path target;
        // A missing component is kept as named, so a dangling link resolves to its absent target.
        if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
            !readLink(candidate, target)) {
            resolved = std::move(candidate);
            continue;
        }
        if (++expansions > maximumLinkExpansions) {
            return {};
        }
        if (target.is_absolute()) {
            resolved = "/";
        }
        std::deque<std::string> targetComponents = componentsOf(target);
        // Goes to the front, before the rest of the path: /a/l/c with l linking to ../d leaves
        // "..", "d", "c" and ends as /d/c.
        pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
    }
    return resolved;
}

bool resolvesToItself(const std::filesystem::path& path) {
    // Compares spelling too, so a relative path or a trailing slash fails even without links.
    return resolvedImagePath(path).native() == path.native();
}

}  // namespace tarn::updater
