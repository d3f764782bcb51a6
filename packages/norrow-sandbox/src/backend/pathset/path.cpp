#include "backend/pathset/path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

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

std::string join_components(const std::vector<std::string_view>& components, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        std::string_view c = components[i];
        if (c == "/") {
            out += '/';
            continue;
        }
        if (!out.empty() && out.back() != '/') out += '/';
        out += c;
    }
    return out;
}

bool is_ordinary_name(std::string_view component) {
    return component != "/" && component != "." && component != "..";
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    ComponentReader reader(path);
    while (auto c = reader.next()) out.push_back(c->text);
    return out;
}

int path_compare(std::string_view a, std::string_view b) {
    ComponentReader ra(a);
    ComponentReader rb(b);
    for (;;) {
        auto ca = ra.next();
        auto cb = rb.next();
        if (!ca || !cb) return ca ? 1 : (cb ? -1 : 0);
        if (int c = compare_components(*ca, *cb); c != 0) return c;
    }
}

bool path_equal(std::string_view a, std::string_view b) { return path_compare(a, b) == 0; }

bool path_inside(std::string_view path, std::string_view ancestor) {
    ComponentReader rp(path);
    ComponentReader ra(ancestor);
    for (;;) {
        auto ca = ra.next();
        if (!ca) return true;
        auto cp = rp.next();
        if (!cp || compare_components(*cp, *ca) != 0) return false;
    }
}

std::string ascii_lower(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string path_join(std::string_view base, std::string_view tail) {
    std::string out(base);
    if (!out.empty() && out.back() != '/' && !tail.empty()) out += '/';
    out += tail;
    return out;
}

std::optional<std::string> canonicalize(std::string_view path) {
    // errno says why, as realpath would: the empty path does not exist, and the C interface cannot
    // name a path with a NUL byte in it.
    if (path.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    if (path.find('\0') != std::string_view::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string terminated(path);
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(terminated.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

std::optional<std::string> resolve_path(std::string_view path) {
    std::vector<std::string_view> components = path_components(path);

    // The longest leading part that exists: drop one component at a time until one canonicalises.
    size_t existing = components.size();
    std::optional<std::string> canonical;
    for (;;) {
        canonical = canonicalize(join_components(components, existing));
        if (canonical) break;
        bool has_parent = existing > 0 && !(existing == 1 && components[0] == "/");
        if (!has_parent) return std::nullopt;
        --existing;
    }

    // The missing tail may only hold ordinary names.
    std::string resolved = std::move(*canonical);
    for (size_t i = existing; i < components.size(); ++i) {
        if (!is_ordinary_name(components[i])) return std::nullopt;
        resolved = path_join(resolved, components[i]);
    }
    return resolved;
}

}  // namespace norrow
