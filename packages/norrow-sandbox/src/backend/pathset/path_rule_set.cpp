#include "backend/pathset/path_rule_set.h"

#include <algorithm>
#include <array>
#include <span>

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

constexpr uint64_t kFnvBasis = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

// FNV-1a, which can hash every leading part of a key in one pass over it.
uint64_t key_hash(std::string_view key) {
    uint64_t h = kFnvBasis;
    for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
    return h;
}

// Calls `visit` with every ancestor of a key and its hash, the key itself last when `with_key`.
template <class Visit>
void visit_ancestors(std::string_view key, bool with_key, Visit visit) {
    uint64_t h = kFnvBasis;
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '/' && i > 0) visit(key.substr(0, i), h);
        h = (h ^ static_cast<unsigned char>(key[i])) * kFnvPrime;
        if (i == 0 && key[0] == '/') visit(key.substr(0, 1), h);  // the root
    }
    if (with_key && key != "/") visit(key, h);
}

bool is_upper(char c) { return static_cast<unsigned char>(c - 'A') < 26; }

// ascii_lower of one byte, without a branch.
char lower(char c) { return static_cast<char>(c + (is_upper(c) ? 32 : 0)); }

std::string lower_in_place(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

bool has_upper(std::string_view text) { return std::any_of(text.begin(), text.end(), is_upper); }

// The key of a path with its ASCII letters lower-cased, borrowed from the path when that is its
// own lower-case key already, and kept in place when it is short, as most are.
class LowerKey {
  public:
    LowerKey(std::string_view path, bool plain) {
        if (plain && !has_upper(path)) {
            view_ = path;
        } else if (plain && path.size() <= sizeof short_) {
            for (size_t i = 0; i < path.size(); ++i) short_[i] = lower(path[i]);
            view_ = std::string_view(short_, path.size());
        } else {
            owned_ = lower_in_place(plain ? std::string(path) : path_key(path));
            view_ = owned_;
        }
    }
    explicit LowerKey(std::string_view path) : LowerKey(path, is_plain_path(path)) {}
    LowerKey(const LowerKey&) = delete;
    LowerKey& operator=(const LowerKey&) = delete;

    std::string_view view() const { return view_; }

  private:
    char short_[256];
    std::string owned_;
    std::string_view view_;
};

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

void PathRuleSet::insert_ordered(KeyOrder& order, KeyOf key_of, size_t index) const {
    // After the entries of an equal key, as they came.
    std::string_view key = (this->*key_of)(index);
    auto at = std::upper_bound(order.begin(), order.end(), key, [&](std::string_view k, size_t i) {
        return k < (this->*key_of)(i);
    });
    order.insert(at, index);
}

template <class Visit>
void PathRuleSet::visit_inside(const KeyOrder& order, KeyOf key_of, std::string_view key,
                               bool strictly, Visit visit) const {
    // Every key inside `key` starts with it; among those, the ones whose next byte is a separator
    // or that end there.
    const bool root = key == "/";
    auto at = std::lower_bound(order.begin(), order.end(), key, [&](size_t i, std::string_view k) {
        return (this->*key_of)(i) < k;
    });
    for (; at != order.end(); ++at) {
        std::string_view other = (this->*key_of)(*at);
        if (!other.starts_with(key)) break;
        if (other.size() == key.size()) {
            if (!strictly) visit(*at);
        } else if (root || other[key.size()] == '/') {
            visit(*at);
        }
    }
}

void PathRuleSet::add(PathRuleEntry entry, Keys keys) {
    const size_t index = entries_.size();
    entries_.push_back(std::move(entry));
    keys_.push_back(std::move(keys));
    std::string_view canonical = canonical_key(index);
    if (canonical.starts_with('/')) by_canonical_.emplace(key_hash(canonical), index);
    if (!is_blocking(entries_[index].rule.kind)) return;
    insert_ordered(blocking_canonical_, &PathRuleSet::canonical_key, index);
    visit_ancestors(canonical, /*with_key=*/false,
                    [&](std::string_view, uint64_t h) { holding_[h] |= kHoldsCanonical; });
    if (entries_[index].literal) {
        std::string_view literal = literal_key(index);
        insert_ordered(blocking_literal_, &PathRuleSet::literal_key, index);
        visit_ancestors(literal, /*with_key=*/true,
                        [&](std::string_view, uint64_t h) { holding_[h] |= kHoldsLiteral; });
    }
}

void PathRuleSet::add_resolved(PathAccess rule, std::string_view canonical, bool literal_differs) {
    PathRuleEntry entry{std::move(rule), std::string(canonical), std::nullopt};
    Keys keys;
    if (literal_differs) {
        entry.literal = ascii_lower(entry.rule.path);
        keys.literal = made_key(*entry.literal);
    }
    add(std::move(entry), std::move(keys));
}

unsigned PathRuleSet::holding(uint64_t hash) const {
    auto at = holding_.find(hash);
    return at == holding_.end() ? 0 : at->second;
}

Result<bool> PathRuleSet::check(std::string_view path, std::string_view canonical,
                                std::string_view literal) const {
    // The entries that contain the path: those filed under one of its ancestors or itself.
    std::array<size_t, 32> few;
    std::vector<size_t> many;
    size_t count = 0;
    uint64_t own_hash = 0;
    visit_ancestors(canonical, /*with_key=*/true, [&](std::string_view ancestor, uint64_t h) {
        own_hash = h;
        auto [from, to] = by_canonical_.equal_range(h);
        for (; from != to; ++from) {
            if (canonical_key(from->second) != ancestor) continue;
            if (count < few.size())
                few[count] = from->second;
            else
                many.push_back(from->second);
            ++count;
        }
    });

    // A blocking entry that lies inside the path and does not contain it: the first of them in
    // list order refuses the path, and a write-blocking one makes it read-only. The ranges are
    // only searched when the path holds such an entry's key (a hash that merely collides costs
    // a search that finds nothing).
    std::optional<size_t> refusing;
    bool holds_write_blocked = false;
    auto inside = [&](size_t index) {
        if (key_inside(canonical, canonical_key(index))) return;
        switch (entries_[index].rule.kind) {
            case PathAccessKind::HardBlock:
            case PathAccessKind::SoftBlock:
                if (!refusing || index < *refusing) refusing = index;
                break;
            default:
                holds_write_blocked = true;
                break;
        }
    };
    const unsigned held = holding(own_hash);
    if (held & kHoldsCanonical)
        visit_inside(blocking_canonical_, &PathRuleSet::canonical_key, canonical, /*strictly=*/true,
                     inside);
    if (held & kHoldsLiteral)
        visit_inside(blocking_literal_, &PathRuleSet::literal_key, canonical, /*strictly=*/false,
                     inside);
    if (literal != canonical && (holding(key_hash(literal)) & kHoldsLiteral))
        visit_inside(blocking_literal_, &PathRuleSet::literal_key, literal, /*strictly=*/false,
                     inside);
    if (refusing) {
        return fail("refusing to expose " + std::string(path) +
                    " since it contains a blocked path: " + debug_text(entries_[*refusing].rule));
    }

    // The containing entries decide, in list order.
    if (!many.empty()) many.insert(many.end(), few.begin(), few.end());
    std::span<size_t> containing =
        many.empty() ? std::span<size_t>(few.data(), count) : std::span<size_t>(many);
    std::sort(containing.begin(), containing.end());
    Decision d;
    for (size_t index : containing) apply_containing(d, entries_[index]);
    if (d.deciding && d.read == Verdict::Blocked) {
        return fail("refusing to expose " + std::string(path) +
                    " since it's blocked: " + debug_text(d.deciding->rule));
    }
    return d.write != Verdict::Blocked && !holds_write_blocked;
}

void rule_set_add(PathRuleSet& set, PathAccess rule, PathSnapshot& view) {
    if (rule.path.empty()) return;
    if (const std::optional<std::string_view> resolved = view.resolve(rule.path)) {
        const LowerKey canonical(*resolved, /*plain=*/true);
        const bool literal_differs = LowerKey(rule.path).view() != canonical.view();
        set.add_resolved(std::move(rule), canonical.view(), literal_differs);
        return;
    }
    PathRuleEntry entry{std::move(rule), std::string(), std::nullopt};
    entry.canonical = ascii_lower(entry.rule.path);
    PathRuleSet::Keys keys{made_key(entry.canonical), std::string()};
    set.add(std::move(entry), std::move(keys));
}

void rule_set_add(PathRuleSet& set, PathAccess rule) {
    PathSnapshot view;
    rule_set_add(set, std::move(rule), view);
}

Result<bool> check_path(const PathRuleSet& set, std::string_view path, PathSnapshot& view) {
    const std::optional<std::string_view> resolved = view.resolve(path);
    if (!resolved) return fail("unable to resolve path " + std::string(path));
    // A resolved path is plain, its own key.
    const LowerKey canonical(*resolved, /*plain=*/true);
    const LowerKey literal(path);
    return set.check(path, canonical.view(), literal.view());
}

Result<bool> check_path_and_unblock(PathRuleSet& set, std::string_view path, bool unblock_writing,
                                    PathSnapshot& view) {
    const std::optional<std::string_view> resolved = view.resolve(path);
    if (!resolved) return fail("unable to resolve path " + std::string(path));
    const LowerKey canonical(*resolved, /*plain=*/true);
    const LowerKey literal(path);
    Result<bool> writable = set.check(path, canonical.view(), literal.view());
    if (!writable) return writable;

    // The entry rule_set_add would append, from the forms the check has worked out.
    set.add_resolved(
        {unblock_writing && *writable ? PathAccessKind::Unblock : PathAccessKind::UnblockRead,
         std::string(path)},
        canonical.view(), literal.view() != canonical.view());
    return writable;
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
            if (const std::optional<std::string_view> resolved = view.resolve(piece)) {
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
