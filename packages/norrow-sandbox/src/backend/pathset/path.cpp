#include "backend/pathset/path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "backend/pathset/path_snapshot.h"

namespace norrow {

namespace {

enum class ComponentKind { Root, CurDir, ParentDir, Name };

struct Component {
    ComponentKind kind;
    std::string_view text;
};

// Walks a path's components front to back without allocating.
class ComponentReader {
  public:
    explicit ComponentReader(std::string_view path) : rest_(path) {
        if (!rest_.empty() && rest_.front() == '/') {
            pending_root_ = true;
            return;
        }
        // "." counts only as the first component of a relative path.
        std::string_view first = rest_.substr(0, rest_.find('/'));
        if (first == ".") {
            pending_cur_dir_ = true;
            rest_.remove_prefix(1);
        }
    }

    std::optional<Component> next() {
        if (pending_root_) {
            pending_root_ = false;
            rest_.remove_prefix(1);
            return Component{ComponentKind::Root, "/"};
        }
        if (pending_cur_dir_) {
            pending_cur_dir_ = false;
            return Component{ComponentKind::CurDir, "."};
        }
        for (;;) {
            while (!rest_.empty() && rest_.front() == '/') rest_.remove_prefix(1);
            if (rest_.empty()) return std::nullopt;
            size_t end = rest_.find('/');
            std::string_view name = rest_.substr(0, end);
            rest_.remove_prefix(name.size());
            if (name == ".") continue;
            if (name == "..") return Component{ComponentKind::ParentDir, name};
            return Component{ComponentKind::Name, name};
        }
    }

  private:
    std::string_view rest_;
    bool pending_root_ = false;
    bool pending_cur_dir_ = false;
};

int compare_components(const Component& a, const Component& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind != ComponentKind::Name) return 0;
    int c = a.text.compare(b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// An absolute path whose text is its own key: single separators, none at the end, and no "." or
// ".." component. Most paths of a launch are of this form, and compare in one pass over the bytes.
bool is_plain(std::string_view path) {
    const size_t n = path.size();
    if (n == 0 || path.front() != '/') return false;
    if (n == 1) return true;
    if (path.back() == '/') return false;
    // From one separator to the next: the component after each is not empty, "." or "..".
    for (size_t sep = 0; sep != std::string_view::npos; sep = path.find('/', sep + 1)) {
        if (path[sep + 1] == '/') return false;
        if (path[sep + 1] != '.') continue;
        if (sep + 2 == n || path[sep + 2] == '/') return false;
        if (path[sep + 2] == '.' && (sep + 3 == n || path[sep + 3] == '/')) return false;
    }
    return true;
}

// The length of the common start of two texts, eight bytes at a time while they agree.
size_t common_length(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wa;
        uint64_t wb;
        std::memcpy(&wa, a.data() + i, 8);
        std::memcpy(&wb, b.data() + i, 8);
        if (wa != wb) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The order of two plain paths: a separator sorts before every byte of a name, and the end of a
// path before a separator, which is the component-wise order.
int plain_compare(std::string_view a, std::string_view b) {
    const size_t i = common_length(a, b);
    auto rank = [i](std::string_view s) {
        if (i == s.size()) return -2;
        return s[i] == '/' ? -1 : static_cast<int>(static_cast<unsigned char>(s[i]));
    };
    int ra = rank(a);
    int rb = rank(b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// The kind of a key's component, ordered as components are.
ComponentKind key_component_kind(std::string_view component) {
    if (component == ".") return ComponentKind::CurDir;
    if (component == "..") return ComponentKind::ParentDir;
    return ComponentKind::Name;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    ComponentReader reader(path);
    while (auto c = reader.next()) out.push_back(c->text);
    return out;
}

int path_compare(std::string_view a, std::string_view b) {
    if (is_plain(a) && is_plain(b)) return plain_compare(a, b);
    ComponentReader ra(a);
    ComponentReader rb(b);
    for (;;) {
        auto ca = ra.next();
        auto cb = rb.next();
        if (!ca || !cb) return ca ? 1 : (cb ? -1 : 0);
        if (int c = compare_components(*ca, *cb); c != 0) return c;
    }
}

bool path_equal(std::string_view a, std::string_view b) {
    if (is_plain(a) && is_plain(b)) return a == b;
    return path_compare(a, b) == 0;
}

bool path_inside(std::string_view path, std::string_view ancestor) {
    if (is_plain(path) && is_plain(ancestor)) return key_inside(path, ancestor);
    ComponentReader rp(path);
    ComponentReader ra(ancestor);
    for (;;) {
        auto ca = ra.next();
        if (!ca) return true;
        auto cp = rp.next();
        if (!cp || compare_components(*cp, *ca) != 0) return false;
    }
}

std::string path_key(std::string_view path) {
    if (is_plain(path)) return std::string(path);
    std::string key;
    key.reserve(path.size());
    ComponentReader reader(path);
    while (auto c = reader.next()) {
        if (c->kind != ComponentKind::Root && !key.empty() && key.back() != '/') key += '/';
        key += c->text;
    }
    return key;
}

int key_compare(std::string_view a, std::string_view b) {
    const size_t i = common_length(a, b);
    if (i < a.size() && i < b.size()) {
        // Two bytes inside names: neither is a separator, and neither name is "." or "..",
        // which hold nothing but dots.
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca != '/' && cb != '/' && ca != '.' && cb != '.') return ca < cb ? -1 : 1;
    }
    if (i == a.size() && i == b.size()) return 0;
    if (i == 0) {
        // A path without components comes first, then one with the root.
        if (a.empty() || b.empty()) return a.empty() ? -1 : 1;
        if (a.front() == '/' || b.front() == '/') return a.front() == '/' ? -1 : 1;
    }
    // Both share every component before the one that holds byte i.
    size_t start = a.rfind('/', i == 0 ? 0 : i - 1);
    start = (start == std::string_view::npos || i == 0) ? 0 : start + 1;
    auto component = [start](std::string_view key) {
        return key.substr(start, std::min(key.find('/', start), key.size()) - start);
    };
    std::string_view ca = component(a);
    std::string_view cb = component(b);
    if (ca == cb) return i == a.size() ? -1 : 1;  // one of them runs out of components
    if (ca.empty() || cb.empty()) return ca.empty() ? -1 : 1;
    ComponentKind ka = key_component_kind(ca);
    ComponentKind kb = key_component_kind(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
    return sign(ca.compare(cb));
}

bool is_plain_path(std::string_view path) { return is_plain(path); }

bool key_inside(std::string_view path_key, std::string_view ancestor_key) {
    if (ancestor_key.empty()) return true;
    if (ancestor_key == "/") return path_key.starts_with('/');
    return path_key.starts_with(ancestor_key) &&
           (path_key.size() == ancestor_key.size() || path_key[ancestor_key.size()] == '/');
}

std::string ascii_lower(std::string_view path) {
    std::string out(path);
    // Without a branch per byte, so the compiler can do many bytes at once.
    for (char& c : out) {
        auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(byte + (static_cast<unsigned char>(byte - 'A') < 26 ? 32 : 0));
    }
    return out;
}

std::string path_join(std::string_view base, std::string_view tail) {
    std::string out(base);
    if (!out.empty() && out.back() != '/' && !tail.empty()) out += '/';
    out += tail;
    return out;
}

bool nameable_by_c(std::string_view path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

std::optional<std::string> canonicalize(std::string_view path) {
    if (!nameable_by_c(path)) return std::nullopt;
    std::string terminated(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(terminated.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> resolve_path(std::string_view path) {
    PathSnapshot view;
    auto resolved = view.resolve(path);
    if (!resolved) return std::nullopt;
    return std::string(*resolved);
}

}  // namespace norrow
