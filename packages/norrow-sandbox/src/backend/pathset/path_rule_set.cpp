#include "backend/pathset/path_rule_set.h"

#include "backend/pathset/path.h"

namespace norrow {

namespace {

enum class Verdict { Open, Soft, Blocked };

// How an entry relates to a requested path, given as resolved (`canonical`) and literal forms.
bool entry_contains(const PathRuleEntry& entry, std::string_view canonical) {
    return path_inside(canonical, entry.canonical);
}

bool entry_inside(const PathRuleEntry& entry, std::string_view canonical,
                  std::string_view literal) {
    if (path_inside(entry.canonical, canonical)) return true;
    return entry.literal &&
           (path_inside(*entry.literal, canonical) || path_inside(*entry.literal, literal));
}

}  // namespace

void rule_set_add(PathRuleSet& set, PathAccess rule) {
    if (rule.path.empty()) return;
    std::string literal = ascii_lower(rule.path);
    std::optional<std::string> resolved = resolve_path(rule.path);
    std::string canonical = resolved ? ascii_lower(*resolved) : literal;
    PathRuleEntry entry{std::move(rule), std::move(canonical), std::nullopt};
    if (!path_equal(literal, entry.canonical)) entry.literal = std::move(literal);
    set.entries_.push_back(std::move(entry));
}

Result<bool> check_path(const PathRuleSet& set, std::string_view path) {
    std::optional<std::string> resolved = resolve_path(path);
    if (!resolved) return fail("unable to resolve path " + std::string(path));
    const std::string canonical = ascii_lower(*resolved);
    const std::string literal = ascii_lower(path);

    Verdict read = Verdict::Open;
    Verdict write = Verdict::Open;
    bool holds_write_blocked = false;
    const PathRuleEntry* deciding = nullptr;

    for (const PathRuleEntry& entry : set.entries()) {
        if (entry_contains(entry, canonical)) {
            switch (entry.rule.kind) {
                case PathAccessKind::HardBlock:
                    read = write = Verdict::Blocked;
                    deciding = &entry;
                    break;
                case PathAccessKind::HardBlockWrite:
                    write = Verdict::Blocked;
                    break;
                case PathAccessKind::SoftBlock:
                    read = write = Verdict::Soft;
                    deciding = &entry;
                    break;
                case PathAccessKind::SoftBlockWrite:
                    write = Verdict::Soft;
                    break;
                case PathAccessKind::Unblock:
                    read = write = Verdict::Open;
                    deciding = &entry;
                    break;
                case PathAccessKind::UnblockRead:
                    read = Verdict::Open;
                    deciding = &entry;
                    break;
            }
        } else if (entry_inside(entry, canonical, literal)) {
            switch (entry.rule.kind) {
                case PathAccessKind::HardBlock:
                case PathAccessKind::SoftBlock:
                    return fail("refusing to expose " + std::string(path) +
                                " since it contains a blocked path: " + debug_text(entry.rule));
                case PathAccessKind::HardBlockWrite:
                case PathAccessKind::SoftBlockWrite:
                    holds_write_blocked = true;
                    break;
                case PathAccessKind::Unblock:
                case PathAccessKind::UnblockRead:
                    break;
            }
        }
    }

    if (deciding && read == Verdict::Blocked) {
        return fail("refusing to expose " + std::string(path) +
                    " since it's blocked: " + debug_text(deciding->rule));
    }
    return write != Verdict::Blocked && !holds_write_blocked;
}

std::vector<PathAccess> search_path_rules(std::string_view search_path,
                                          std::optional<std::string_view> base) {
    std::vector<PathAccess> rules;
    size_t start = 0;
    for (;;) {
        size_t end = search_path.find(':', start);
        std::string_view piece = search_path.substr(start, end - start);
        if (!piece.empty() && piece.front() == '/') {
            if (std::optional<std::string> resolved = resolve_path(piece)) {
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

}  // namespace norrow
