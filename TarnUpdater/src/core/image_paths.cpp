/*
 * Resolves symbolic links one component at a time, with a queue of components still to visit and a
 * prefix whose links are already expanded. A link's target goes back to the front of the queue, so
 * links inside targets are resolved as well. With a held folder, lookups at or below its path go
 * through its descriptor, but the result is still built from path text.
 */
#include "src/core/image_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <system_error>

namespace tarn::updater {
namespace {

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

// Where a lookup of candidate goes: through the held folder's descriptor when it lies there.
struct Lookup {
    int folder;
    std::string name;
};

Lookup lookupOf(const std::filesystem::path& candidate, const HeldFolder* held) {
    if (held != nullptr) {
        const std::string& root = held->path.native();
        const std::string& text = candidate.native();
        if (text == root) {
            return {held->descriptor, "."};
        }
        // The slash test keeps siblings out: with root /a/b, /a/bc does not match, while /a/b/c is
        // looked up as c from the descriptor.
        if (text.size() > root.size() && text.starts_with(root) && text[root.size()] == '/') {
            return {held->descriptor, text.substr(root.size() + 1)};
        }
    }
    return {AT_FDCWD, candidate.native()};
}

// The target of candidate when it is a symbolic link.
std::optional<std::filesystem::path> linkTarget(const std::filesystem::path& candidate,
                                                const HeldFolder* held) {
    Lookup lookup = lookupOf(candidate, held);
    struct stat st {};
    if (::fstatat(lookup.folder, lookup.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode)) {
        return std::nullopt;
    }
    std::string target(PATH_MAX, '\0');
    ssize_t length = ::readlinkat(lookup.folder, lookup.name.c_str(), target.data(), target.size());
    // readlinkat cuts a long target without an error, so a completely filled buffer is treated as
    // unreadable and the component is kept as written.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        return std::nullopt;
    }
    target.resize(static_cast<std::size_t>(length));
    return std::filesystem::path(target);
}

}  // namespace

std::filesystem::path resolvedImagePath(const std::filesystem::path& path, const HeldFolder* held) {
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
        // Links before the ".." are already expanded here, so it climbs from where a link points,
        // not from the folder that holds the link.
        if (component == "..") {
            resolved = resolved.parent_path();
            continue;
        }
        std::filesystem::path candidate = resolved / component;
        std::optional<std::filesystem::path> link = linkTarget(candidate, held);
        if (!link) {
            resolved = std::move(candidate);
            continue;
        }
        const std::filesystem::path& target = *link;
        if (++expansions > maximumLinkExpansions) {
            return {};
        }
        // A relative target continues from the link's own folder, because resolved has not taken
        // the link's name.
        if (target.is_absolute()) {
            resolved = "/";
        }
        std::deque<std::string> targetComponents = componentsOf(target);
        // With c still pending, a link to ../x leaves "..", x, c in the queue.
        pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
    }
    return resolved;
}

// The comparison is textual, so a relative path, a trailing slash or a "." component also gives
// false.
bool resolvesToItself(const std::filesystem::path& path) {
    return resolvedImagePath(path).native() == path.native();
}

}  // namespace tarn::updater
