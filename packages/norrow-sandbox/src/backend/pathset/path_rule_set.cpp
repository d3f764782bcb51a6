#include "backend/pathset/path_rule_set.h"

#include <algorithm>

#include "backend/pathset/path.h"

namespace norrow {

namespace {

enum class Verdict { Open, Soft, Blocked };

bool is_blocking(PathAccessKind kind) {
    return kind != PathAccessKind::Unblock && kind != PathAccessKind::UnblockRead;
}

// What the entries that contain a request have decided so far.
struct Decision {
    Verdict read = Verdict::Open;
    Verdict write = Verdict::Open;
    const PathRuleEntry* deciding = nullptr;
};

// An entry whose path contains the requested one.
void apply_containing(Decision& d, const PathRuleEntry& entry) {
    switch (entry.rule.kind) {
        case PathAccessKind::HardBlock:
            d.read = d.write = Verdict::Blocked;
            d.deciding = &entry;
            break;
        case PathAccessKind::HardBlockWrite:
            d.write = Verdict::Blocked;
            break;
        case PathAccessKind::SoftBlock:
            d.read = d.write = Verdict::Soft;
            d.deciding = &entry;
            break;
        case PathAccessKind::SoftBlockWrite:
            d.write = Verdict::Soft;
            break;
        case PathAccessKind::Unblock:
            d.read = d.write = Verdict::Open;
            d.deciding = &entry;
            break;
        case PathAccessKind::UnblockRead:
            d.read = Verdict::Open;
            d.deciding = &entry;
            break;
    }
}

// Calls `visit` with the entry of every key in `keys` that lies inside `key`; `strictly` leaves out
// the key itself.
template <class Visit>
void visit_inside(const std::multimap<std::string, size_t, std::less<>>& keys, std::string_view key,
                  bool strictly, Visit visit) {
    // Every key inside `key` starts with it; among those, the ones whose next byte is a separator
    // or that end there.
    const bool root = key == "/";
    for (auto at = keys.lower_bound(key); at != keys.end(); ++at) {
        std::string_view other = at->first;
        if (!other.starts_with(key)) break;
        if (other.size() == key.size()) {
            if (!strictly) visit(at->second);
        } else if (root || other[key.size()] == '/') {
            visit(at->second);
        }
    }
}

// Calls `visit` with every ancestor of a key, the key itself last when `with_key`.
template <class Visit>
void visit_ancestors(std::string_view key, bool with_key, Visit visit) {
    for (size_t sep = key.find('/'); sep != std::string_view::npos; sep = key.find('/', sep + 1))
        visit(key.substr(0, sep == 0 ? 1 : sep));
    if (with_key && key != "/") visit(key);
}

std::string lower_in_place(std::string text) {
    for (char& c : text) {
        auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 32 : 0));
    }
    return text;
}

// The key of a path, or nothing when the path is written as its own key.
std::string made_key(std::string_view path) {
    return is_plain_path(path) ? std::string() : path_key(path);
}

}  // namespace

std::string_view PathRuleSet::canonical_key(size_t index) const {
    const std::string& key = keys_[index].canonical;
    return key.empty() ? std::string_view(entries_[index].canonical) : key;
}

std::string_view PathRuleSet::literal_key(size_t index) const {
    const std::string& key = keys_[index].literal;
    return key.empty() ? std::string_view(*entries_[index].literal) : key;
}

void rule_set_add(PathRuleSet& set, PathAccess rule, PathSnapshot& view) {
    if (rule.path.empty()) return;
    std::string literal = ascii_lower(rule.path);
    const std::optional<std::string>& resolved = view.resolve(rule.path);
    std::string canonical = resolved ? ascii_lower(*resolved) : literal;

    PathRuleSet::Keys keys{made_key(canonical), made_key(literal)};
    const bool same = (keys.canonical.empty() ? std::string_view(canonical) : keys.canonical) ==
                      (keys.literal.empty() ? std::string_view(literal) : keys.literal);
    PathRuleEntry entry{std::move(rule), std::move(canonical), std::nullopt};
    if (same)
        keys.literal.clear();
    else
        entry.literal = std::move(literal);

    const size_t index = set.entries_.size();
    set.entries_.push_back(std::move(entry));
    set.keys_.push_back(std::move(keys));
    std::string_view canonical_key = set.canonical_key(index);
    if (canonical_key.starts_with('/'))
        set.by_canonical_.emplace(PathRuleSet::KeyHash{}(canonical_key), index);
    if (is_blocking(set.entries_[index].rule.kind)) {
        set.blocking_canonical_.emplace(canonical_key, index);
        visit_ancestors(canonical_key, /*with_key=*/false, [&](std::string_view ancestor) {
            set.holding_blocking_canonical_.emplace(ancestor);
        });
        if (set.entries_[index].literal) {
            std::string_view key = set.literal_key(index);
            set.blocking_literal_.emplace(key, index);
            visit_ancestors(key, /*with_key=*/true, [&](std::string_view ancestor) {
                set.holding_blocking_literal_.emplace(ancestor);
            });
        }
    }
}

void rule_set_add(PathRuleSet& set, PathAccess rule) {
    PathSnapshot view;
    rule_set_add(set, std::move(rule), view);
}

Result<bool> check_path(const PathRuleSet& set, std::string_view path, PathSnapshot& view) {
    const std::optional<std::string>& resolved = view.resolve(path);
    if (!resolved) return fail("unable to resolve path " + std::string(path));
    // A resolved path is written as its own key.
    const std::string canonical = ascii_lower(*resolved);
    const std::string literal =
        lower_in_place(is_plain_path(path) ? std::string(path) : path_key(path));

    // A blocking entry that lies inside the path and does not contain it: the first of them in
    // list order refuses the path, and a write-blocking one makes it read-only.
    std::optional<size_t> refusing;
    bool holds_write_blocked = false;
    auto inside = [&](size_t index) {
        if (key_inside(canonical, set.canonical_key(index))) return;
        switch (set.entries_[index].rule.kind) {
            case PathAccessKind::HardBlock:
            case PathAccessKind::SoftBlock:
                if (!refusing || index < *refusing) refusing = index;
                break;
            default:
                holds_write_blocked = true;
                break;
        }
    };
    if (set.holding_blocking_canonical_.contains(std::string_view(canonical)))
        visit_inside(set.blocking_canonical_, canonical, /*strictly=*/true, inside);
    if (set.holding_blocking_literal_.contains(std::string_view(canonical)))
        visit_inside(set.blocking_literal_, canonical, /*strictly=*/false, inside);
    if (set.holding_blocking_literal_.contains(std::string_view(literal)))
        visit_inside(set.blocking_literal_, literal, /*strictly=*/false, inside);
    if (refusing) {
        return fail(
            "refusing to expose " + std::string(path) +
            " since it contains a blocked path: " + debug_text(set.entries_[*refusing].rule));
    }

    // The entries that contain the path decide, in list order.
    std::vector<size_t> containing;
    visit_ancestors(canonical, /*with_key=*/true, [&](std::string_view ancestor) {
        auto [from, to] = set.by_canonical_.equal_range(PathRuleSet::KeyHash{}(ancestor));
        for (; from != to; ++from) {
            if (set.canonical_key(from->second) == ancestor) containing.push_back(from->second);
        }
    });
    std::sort(containing.begin(), containing.end());
    Decision d;
    for (size_t index : containing) apply_containing(d, set.entries_[index]);

    if (d.deciding && d.read == Verdict::Blocked) {
        return fail("refusing to expose " + std::string(path) +
                    " since it's blocked: " + debug_text(d.deciding->rule));
    }
    return d.write != Verdict::Blocked && !holds_write_blocked;
}

Result<bool> check_path(const PathRuleSet& set, std::string_view path) {
    PathSnapshot view;
    return check_path(set, path, view);
}

std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base,
                                          PathSnapshot& view) {
    std::vector<PathAccess> rules;
    size_t start = 0;
    for (;;) {
        size_t end = search_path.find(':', start);
        std::string_view piece = search_path.substr(start, end - start);
        if (!piece.empty() && piece.front() == '/') {
            if (const std::optional<std::string>& resolved = view.resolve(piece)) {
                std::string folder = ascii_lower(*resolved);
                bool is_root = path_equal(folder, "/");
                bool holds_base = base && path_inside(*base, folder);
                if (!is_root && !holds_base) {
                    rules.push_back({PathAccessKind::SoftBlockWrite, std::string(piece)});
                }
            }
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return rules;
}

std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base) {
    PathSnapshot view;
    return search_path_rules(search_path, base, view);
}

}  // namespace norrow
