/*
 * Splits paths into typed components and settles equality, order and containment on those lists,
 * so `/a//b/` and `/a/b` are one path. `add_rule` and `check` both send their paths through
 * `resolve` and then `lower`, which is what makes a rule and a query comparable. `check` reads the
 * rules in list order and lets later ones override earlier ones, so the order of the `add_rule`
 * calls is part of the input. `sort_unique`, `set_insert` and `set_covers` apply the same
 * comparison to plain lists of paths owned by the caller.
 */
#pragma once
// The straightforward path work, kept as the reference that the engine's fast path is compared
// with: realpath on every candidate, the longest existing leading part found by dropping one
// component at a time, paths split into components on every comparison, and rule sets scanned
// entry by entry. It shares no code with the engine's path arithmetic.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/pathset/path_access.h"

namespace norrow::testing::reference {

// `compare` orders by these values, so moving an enumerator changes the sort order.
enum class Kind { Root, CurDir, ParentDir, Name };

struct Component {
    Kind kind;
    std::string text;
};

// "/" at the start is the root, repeated and trailing separators are ignored, "." counts only as
// the first component of a relative path, ".." is kept.
inline std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({Kind::Root, "/"});
        i = 1;
    }
    // False once the root is stored, so `/./a` gives root and `a`, while `./a` keeps its dot as
    // the first component.
    bool first = out.empty();
    while (i < path.size()) {
        // Without another separator `find` gives npos. The clamp makes the last component end at
        // the end of the path, and `i` then passes the size and stops the loop.
        size_t end = std::min(path.find('/', i), path.size());
        std::string_view name = path.substr(i, end - i);
        if (name == "." && first && i == 0)
            out.push_back({Kind::CurDir, "."});
        else if (name == "..")
            out.push_back({Kind::ParentDir, ".."});
        else if (!name.empty() && name != ".")
            out.push_back({Kind::Name, std::string(name)});
        first = false;
        i = end + 1;
    }
    return out;
}

// Going by component puts `/a/b` before `/a-b`, although `-` is a smaller byte than `/`.
inline int compare(std::string_view a, std::string_view b) {
    auto ca = components(a);
    auto cb = components(b);
    for (size_t i = 0;; ++i) {
        // 0 when both lists end together, otherwise the shorter one is smaller: `/a` against
        // `/a/b` gives 0 - 1 = -1, so an ancestor sorts before what it holds.
        if (i == ca.size() || i == cb.size()) return (i < ca.size()) - (i < cb.size());
        if (ca[i].kind != cb[i].kind) return ca[i].kind < cb[i].kind ? -1 : 1;
        if (int c = ca[i].text.compare(cb[i].text); c != 0) return c < 0 ? -1 : 1;
    }
}

inline bool equal(std::string_view a, std::string_view b) { return compare(a, b) == 0; }

// A path is inside itself, and `/ab` is not inside `/a`. An empty ancestor has no components and
// so holds every path. `..` is not resolved here: `/a/../b` counts as inside `/a`.
inline bool inside(std::string_view path, std::string_view ancestor) {
    auto cp = components(path);
    auto ca = components(ancestor);
    if (ca.size() > cp.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i) {
        if (ca[i].kind != cp[i].kind || ca[i].text != cp[i].text) return false;
    }
    return true;
}

// Changes ASCII letters only, independent of the locale, so the bytes of multibyte UTF-8
// characters stay as they are.
inline std::string lower(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

inline std::string join(std::string_view base, std::string_view tail) {
    std::string out(base);
    if (!out.empty() && out.back() != '/' && !tail.empty()) out += '/';
    out += tail;
    return out;
}

// realpath, with errno set on failure.
inline std::optional<std::string> canonicalize(std::string_view path) {
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    // `c_str()` would end at the embedded NUL and realpath would answer for a shorter path.
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string terminated(path);
    // With a null buffer realpath allocates the result with malloc, so it has to go back through
    // `free`.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(terminated.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

// stat follows symbolic links, so a link to a folder counts; a failed stat counts as no folder.
inline bool names_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Canonicalises the longest existing leading part, found by dropping one component at a time and
// canonicalising again from the root, and appends the rest.
inline std::optional<std::string> resolve(std::string_view path) {
    std::vector<Component> parts = components(path);
    // Rebuilds the first `count` components. A count of 0 gives an empty string, which
    // `canonicalize` refuses.
    auto joined = [&](size_t count) {
        std::string out;
        for (size_t i = 0; i < count; ++i) {
            if (parts[i].kind == Kind::Root) {
                out += '/';
                continue;
            }
            if (!out.empty() && out.back() != '/') out += '/';
            out += parts[i].text;
        }
        return out;
    };
    size_t existing = parts.size();
    std::optional<std::string> canonical;
    for (;;) {
        canonical = canonicalize(joined(existing));
        if (canonical) break;
        // The root is never dropped. A relative path goes down to zero components, so `new/x`
        // fails when neither `new` nor `new/x` exists.
        bool has_parent = existing > 0 && !(existing == 1 && parts[0].kind == Kind::Root);
        if (!has_parent) return std::nullopt;
        --existing;
    }
    std::string resolved = *canonical;
    for (size_t i = existing; i < parts.size(); ++i) {
        // A `..` after a missing folder cannot be looked up on disk. With only `/tmp` present,
        // `/tmp/new/x` keeps `new/x` as its rest, but `/tmp/new/../x` fails.
        if (parts[i].kind != Kind::Name) return std::nullopt;
        resolved = join(resolved, parts[i].text);
    }
    return resolved;
}

// `canonical` and `literal` are in lower case. `literal` is set only if the path as written
// differs from the canonical one, for instance because it goes through a link.
struct RuleEntry {
    PathAccess rule;
    std::string canonical;
    std::optional<std::string> literal;
};

inline void add_rule(std::vector<RuleEntry>& set, PathAccess rule) {
    // An empty path would be stored with no components and then match every query.
    if (rule.path.empty()) return;
    std::string literal = lower(rule.path);
    std::optional<std::string> resolved = resolve(rule.path);
    // A rule whose path cannot be resolved still applies, by its text.
    std::string canonical = resolved ? lower(*resolved) : literal;
    RuleEntry entry{std::move(rule), std::move(canonical), std::nullopt};
    if (!equal(literal, entry.canonical)) entry.literal = std::move(literal);
    set.push_back(std::move(entry));
}

// The outcome of a check: "error: " and the text, "read-write" or "read-only".
inline std::string check(const std::vector<RuleEntry>& set, std::string_view path) {
    std::optional<std::string> resolved = resolve(path);
    if (!resolved) return "error: unable to resolve path " + std::string(path);
    const std::string canonical = lower(*resolved);
    const std::string literal = lower(path);
    // Soft and Open lead to the same answer at the end; a soft block on a holder of the path can
    // therefore lift an earlier hard one.
    enum class Verdict { Open, Soft, Blocked };
    Verdict read = Verdict::Open;
    Verdict write = Verdict::Open;
    bool holds_write_blocked = false;
    const RuleEntry* deciding = nullptr;
    for (const RuleEntry& entry : set) {
        const PathAccessKind kind = entry.rule.kind;
        // With HardBlock on `/a` followed by UnblockRead on `/a/b`, a query for `/a/b` ends with
        // read Open and write Blocked, so "read-only".
        if (inside(canonical, entry.canonical)) {
            if (kind == PathAccessKind::HardBlock) read = write = Verdict::Blocked;
            if (kind == PathAccessKind::HardBlockWrite) write = Verdict::Blocked;
            if (kind == PathAccessKind::SoftBlock) read = write = Verdict::Soft;
            if (kind == PathAccessKind::SoftBlockWrite) write = Verdict::Soft;
            if (kind == PathAccessKind::Unblock) read = write = Verdict::Open;
            if (kind == PathAccessKind::UnblockRead) read = Verdict::Open;
            // Blocks on writing leave `read` alone, so they must not replace the rule that the
            // message names.
            if (kind != PathAccessKind::HardBlockWrite && kind != PathAccessKind::SoftBlockWrite)
                deciding = &entry;
        } else if (inside(entry.canonical, canonical) ||
                   (entry.literal &&
                    (inside(*entry.literal, canonical) || inside(*entry.literal, literal)))) {
            // The query holds a blocked path, directly or through a link as written in the rule.
            // The refusal is immediate, so no later Unblock can undo it.
            if (kind == PathAccessKind::HardBlock || kind == PathAccessKind::SoftBlock) {
                return "error: refusing to expose " + std::string(path) +
                       " since it contains a blocked path: " + debug_text(entry.rule);
            }
            if (kind == PathAccessKind::HardBlockWrite || kind == PathAccessKind::SoftBlockWrite)
                holds_write_blocked = true;
        }
    }
    if (deciding && read == Verdict::Blocked) {
        return "error: refusing to expose " + std::string(path) +
               " since it's blocked: " + debug_text(deciding->rule);
    }
    return write != Verdict::Blocked && !holds_write_blocked ? "read-write" : "read-only";
}

// Sorted by `compare` with std::stable_sort or std::sort, then one of equal paths kept.
inline void sort_unique(std::vector<std::string>& paths, bool stable) {
    auto less = [](const std::string& a, const std::string& b) { return compare(a, b) < 0; };
    // `std::unique` keeps the first of each equal run. After the stable sort that is the earliest
    // spelling in the input, such as `/a/` ahead of `/a`.
    if (stable)
        std::stable_sort(paths.begin(), paths.end(), less);
    else
        std::sort(paths.begin(), paths.end(), less);
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const std::string& a, const std::string& b) { return equal(a, b); }),
                paths.end());
}

// A sorted list without nesting: a path inside a listed one is dropped, a new ancestor removes
// what it holds.
inline void set_insert(std::vector<std::string>& set, std::string path) {
    for (const std::string& p : set) {
        if (inside(path, p)) return;
    }
    // Must come before the search below, since erasing invalidates iterators. Adding `/a` to
    // `/a/b`, `/c` leaves `/a`, `/c`.
    set.erase(std::remove_if(set.begin(), set.end(),
                             [&](const std::string& p) { return inside(p, path); }),
              set.end());
    auto at = std::find_if(set.begin(), set.end(),
                           [&](const std::string& p) { return compare(path, p) < 0; });
    set.insert(at, std::move(path));
}

inline bool set_covers(const std::vector<std::string>& set, std::string_view path) {
    return std::any_of(set.begin(), set.end(),
                       [&](const std::string& p) { return inside(path, p); });
}

}  // namespace norrow::testing::reference
