#include "backend/pathset/path_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "backend/pathset/path.h"

namespace norrow {

namespace {

// realpath gives up after this many symbolic links in one path.
constexpr int kMaxLinks = 40;

// Whether the text after a component makes realpath check that the component is a folder: a
// trailing separator, or a "." or ".." component next. `after` runs into `rest`.
bool folder_suffix(std::string_view after, std::string_view rest) {
    auto at = [&](size_t i) -> int {
        if (i < after.size()) return static_cast<unsigned char>(after[i]);
        i -= after.size();
        return i < rest.size() ? static_cast<unsigned char>(rest[i]) : -1;
    };
    size_t i = 0;
    while (at(i) == '/') {
        while (at(i) == '/') ++i;
        int c = at(i++);
        if (c == -1) return true;
        if (c != '.') return false;
        if (at(i) == -1 || (at(i) == '.' && (at(i + 1) == -1 || at(i + 1) == '/'))) return true;
    }
    return false;
}

bool is_ordinary_name(std::string_view component) {
    return component != "/" && component != "." && component != "..";
}

// Which file an entry was when the view looked at it.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace

// One name the view has looked up, under the canonical folder it was looked up in.
struct PathSnapshot::Entry {
    Entry* parent = nullptr;        // the root is its own parent
    std::string_view path;          // the canonical text of this entry, followed by a NUL
    std::string_view name;          // its last component, the end of `path`
    int fd = -1;                    // a descriptor of this folder while the view holds one
    unsigned lookups = 0;           // names looked up in this folder without its descriptor
    bool whole_paths = false;       // no descriptor of this folder can be had
    std::optional<int> link_error;  // readlink's errno; 0 when the entry is a symbolic link
    std::string link_target;
    std::optional<bool> folder;            // known once lstat was asked
    std::optional<FileIdentity> identity;  // of a folder, as lstat saw it
    std::optional<int> folder_error;       // the folder check's errno; 0 when it passed
};

// Where a walk stands: the canonical folder or file reached so far, and the links followed.
struct PathSnapshot::Cursor {
    Entry* entry;
    int links = 0;
};

// A folder named by a plain path: how far its path exists, and where a walk below it starts.
struct PathSnapshot::Folder {
    bool exists = false;
    Cursor at{nullptr};      // after the folder, when it exists
    Entry* found = nullptr;  // its longest existing leading part
    size_t missing = 0;      // where the missing components start in its path
};

PathSnapshot::PathSnapshot()
    : root_(std::make_unique<Entry>()), entries_(&arena_), resolved_(&arena_), folders_(&arena_) {
    root_->parent = root_.get();
    root_->path = "/";
    root_->folder = true;
}

PathSnapshot::~PathSnapshot() { release_descriptors(); }

void PathSnapshot::release_descriptors() {
    for (Entry* folder : open_folders_) {
        ::close(folder->fd);
        folder->fd = -1;
    }
    open_folders_.clear();
}

// Where a system call about an entry is aimed. In a folder looked into before, at the name
// relative to a descriptor of the folder, so the system walks one component instead of the whole
// path; it finds the same entry, the descriptor being of the folder the view saw. Elsewhere, and
// whenever the descriptor cannot be had, at the whole path.
PathSnapshot::Target PathSnapshot::target(Entry& entry) {
    Entry& folder = *entry.parent;
    if (&folder != root_.get() && folder.fd < 0 && ++folder.lookups >= 2) open_folder(folder);
    if (folder.fd < 0) return {AT_FDCWD, entry.path.data()};
    return {folder.fd, entry.name.data()};
}

// Opens a folder without following a link, by its name in the folder above when that one is open,
// and keeps the descriptor if it is the folder lstat saw. Anything else there means the file system
// changed under the view.
void PathSnapshot::open_folder(Entry& folder) {
    if (whole_paths_only_ || changed_ || folder.whole_paths || !folder.identity ||
        open_folders_.size() == kMaxFolderDescriptors) {
        return;
    }
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const Entry& above = *folder.parent;
    const int fd = above.fd >= 0 ? ::openat(above.fd, folder.name.data(), kFlags)
                                 : ::open(folder.path.data(), kFlags);
    if (fd < 0) {
        // Gone, a link or no folder now; else (out of descriptors, say) the whole paths will do.
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            changed_ = true;
        else
            folder.whole_paths = true;
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || FileIdentity{st.st_dev, st.st_ino} != *folder.identity) {
        ::close(fd);
        changed_ = true;
        return;
    }
    folder.fd = fd;
    open_folders_.push_back(&folder);
}

// Drops every answer, which may hold the changed folder. The walks that follow name whole paths,
// so they cannot meet a changed folder descriptor again.
void PathSnapshot::forget() {
    release_descriptors();
    resolved_.clear();
    folders_.clear();
    entries_.clear();
    cwd_known_ = false;
    cwd_ = nullptr;
    changed_ = false;
    whole_paths_only_ = true;
}

// The system refuses a whole path as long as PATH_MAX before any lookup; a name relative to a
// folder is shorter, so the refusal is made here.
bool PathSnapshot::too_long(const Target& target, const Entry& entry) {
    if (target.folder == AT_FDCWD || entry.path.size() < PATH_MAX) return false;
    errno = ENAMETOOLONG;
    return true;
}

std::string_view PathSnapshot::keep(std::string_view text) {
    char* copy = static_cast<char*>(arena_.allocate(text.size() + 1, 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return {copy, text.size()};
}

PathSnapshot::Entry& PathSnapshot::child(Entry& parent, std::string_view name) {
    if (auto found = entries_.find(ChildKey{&parent, name}); found != entries_.end())
        return found->second;
    scratch_.assign(parent.path);
    if (scratch_.size() > 1) scratch_ += '/';
    scratch_ += name;
    Entry entry;
    entry.parent = &parent;
    entry.path = keep(scratch_);
    entry.name = entry.path.substr(entry.path.size() - name.size());
    ChildKey key{&parent, entry.name};
    return entries_.emplace(key, std::move(entry)).first->second;
}

int PathSnapshot::link_answer(Entry& entry, Ask ask) {
    if (entry.link_error) return *entry.link_error;
    const Target at = target(entry);
    if (ask == Ask::Lstat) {
        // lstat looks the name up as readlink does, without following it, so it fails where
        // readlink would, with the same errno; an entry that is no link is readlink's EINVAL. Of
        // a folder it also tells which one it is, for a descriptor of it later.
        struct stat st {};
        if (too_long(at, entry) || ::fstatat(at.folder, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.link_error = errno;
            return errno;
        }
        if (!S_ISLNK(st.st_mode)) {
            entry.folder = S_ISDIR(st.st_mode);
            if (*entry.folder) entry.identity = FileIdentity{st.st_dev, st.st_ino};
            entry.link_error = EINVAL;
            return EINVAL;
        }
    }
    // Like realpath: a buffer that grows until the target fits with room to spare.
    char first[1024];
    std::string larger;
    char* buffer = first;
    size_t size = sizeof first;
    ssize_t n;
    for (;;) {
        n = too_long(at, entry) ? -1 : ::readlinkat(at.folder, at.name, buffer, size - 1);
        if (n < static_cast<ssize_t>(size) - 1) break;
        size *= 2;
        larger.resize(size);
        buffer = larger.data();
    }
    if (n < 0) {
        entry.link_error = errno;
    } else {
        entry.link_error = 0;
        entry.link_target.assign(buffer, static_cast<size_t>(n));
    }
    return *entry.link_error;
}

int PathSnapshot::folder_answer(Entry& entry) {
    if (entry.folder_error) return *entry.folder_error;
    std::string with_separator(entry.path);
    with_separator += '/';
    entry.folder_error =
        ::faccessat(AT_FDCWD, with_separator.c_str(), F_OK, AT_EACCESS) == 0 ? 0 : errno;
    return *entry.folder_error;
}

std::optional<PathSnapshot::Cursor> PathSnapshot::start(bool absolute) {
    if (absolute) return Cursor{root_.get()};
    if (!cwd_known_) {
        cwd_known_ = true;
        std::vector<char> buffer(1024);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) {
                cwd_error_ = errno;
                return std::nullopt;
            }
            buffer.resize(buffer.size() * 2);
        }
        // The working folder is canonical already: its entries need no lookup.
        Entry* at = root_.get();
        for (std::string_view name : path_components(buffer.data())) {
            if (name != "/") at = &child(*at, name);
        }
        cwd_ = at;
    }
    if (cwd_ == nullptr) {
        errno = cwd_error_;
        return std::nullopt;
    }
    return Cursor{cwd_};
}

// realpath's loop over `text`, with `rest` standing for what follows it in the path.
bool PathSnapshot::walk(Cursor& at, std::string_view text, std::string_view rest, Ask ask) {
    std::string expanded;  // the text once a link has been followed: its target, then the rest
    size_t pos = 0;
    for (;;) {
        while (pos < text.size() && text[pos] == '/') ++pos;
        if (pos == text.size()) return true;
        size_t end = std::min(text.find('/', pos), text.size());
        std::string_view name = text.substr(pos, end - pos);
        if (name == "." || name == "..") {
            if (name == "..") at.entry = at.entry->parent;
            pos = end;
            continue;
        }

        Entry& next = child(*at.entry, name);
        const bool more = text.find_first_not_of('/', end) != std::string_view::npos;
        int link = link_answer(next, more ? Ask::Lstat : ask);
        if (link == 0) {
            if (++at.links > kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            if (!next.link_target.empty() && next.link_target.front() == '/')
                at.entry = root_.get();
            std::string followed = next.link_target;
            followed += text.substr(end);
            expanded = std::move(followed);
            text = expanded;
            pos = 0;
            continue;
        }
        if (folder_suffix(text.substr(end), rest)) {
            if (int error = folder_answer(next); error != 0) {
                errno = error;
                return false;
            }
        } else if (link != EINVAL) {
            errno = link;
            return false;
        }
        at.entry = &next;
        pos = end;
    }
}

std::optional<PathSnapshot::Cursor> PathSnapshot::walk_path(std::string_view path, Ask ask) {
    if (!nameable_by_c(path)) return std::nullopt;
    auto at = start(path.front() == '/');
    if (!at || !walk(*at, path, "", ask)) return std::nullopt;
    return at;
}

// The folder of a plain path other than the root, or nothing.
const PathSnapshot::Folder* PathSnapshot::folder_of(std::string_view path) {
    if (path.size() < 2 || !is_plain_path(path)) return nullptr;
    std::string_view folder = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    if (auto known = folders_.find(folder); known != folders_.end()) return &known->second;

    Folder state{true, Cursor{root_.get()}, root_.get(), 0};
    for (size_t sep = 0; folder.size() > 1 && sep != std::string_view::npos;
         sep = folder.find('/', sep + 1)) {
        size_t end = std::min(folder.find('/', sep + 1), folder.size());
        std::string_view name = folder.substr(sep + 1, end - sep - 1);
        Cursor next = state.at;
        if (name.find('\0') != std::string_view::npos || !walk(next, name, "", Ask::Lstat)) {
            state.exists = false;
            state.missing = sep + 1;
            break;
        }
        state.at = next;
        state.found = next.entry;
    }
    return &folders_.try_emplace(std::pmr::string(folder, &arena_), state).first->second;
}

std::optional<PathSnapshot::Cursor> PathSnapshot::walk_from_folder(std::string_view path, Ask ask) {
    // Below an existing folder, realpath's walk is the folder's walk and then the last name's.
    if (const Folder* folder = folder_of(path); folder && folder->exists) {
        std::string_view name = path.substr(path.rfind('/') + 1);
        if (name.find('\0') != std::string_view::npos) {
            errno = EINVAL;
            return std::nullopt;
        }
        Cursor at = folder->at;
        if (!walk(at, name, "", ask)) return std::nullopt;
        return at;
    }
    return walk_path(path, ask);
}

std::optional<PathSnapshot::Cursor> PathSnapshot::find(std::string_view path, Ask ask) {
    auto at = walk_from_folder(path, ask);
    if (!changed_) return at;
    forget();
    return walk_from_folder(path, ask);
}

std::optional<std::string> PathSnapshot::canonical(std::string_view path) {
    auto at = find(path, Ask::Readlink);
    if (!at) return std::nullopt;
    return std::string(at->entry->path);
}

std::optional<PathSnapshot::Found> PathSnapshot::canonical_entry(std::string_view path) {
    auto at = find(path, Ask::Lstat);
    if (!at) return std::nullopt;
    Entry& entry = *at->entry;
    if (!entry.folder) {
        struct stat st {};
        entry.folder = ::stat(entry.path.data(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return Found{std::string(entry.path), *entry.folder};
}

std::optional<std::string_view> PathSnapshot::resolve(std::string_view path) {
    if (auto known = resolved_.find(path); known != resolved_.end()) return known->second;
    auto result = resolve_uncached(path);
    if (changed_) {
        forget();
        result = resolve_uncached(path);
    }
    resolved_.try_emplace(std::pmr::string(path, &arena_), result);
    return result;
}

std::optional<std::string_view> PathSnapshot::resolve_uncached(std::string_view path) {
    if (const Folder* folder = folder_of(path)) {
        std::string_view name = path.substr(path.rfind('/') + 1);
        if (!folder->exists)
            return keep(path_join(folder->found->path, path.substr(folder->missing)));
        Cursor at = folder->at;
        if (name.find('\0') == std::string_view::npos && walk(at, name, "", Ask::Readlink))
            return at.entry->path;
        return keep(path_join(folder->at.entry->path, name));
    }

    std::vector<std::string_view> components = path_components(path);
    const bool absolute = !components.empty() && components.front() == "/";
    std::optional<Cursor> at = components.empty() ? std::nullopt : start(absolute);

    // The longest leading part that canonicalises, one component further each step: a leading
    // part that does not exist has no longer one that does.
    Entry* found = absolute ? root_.get() : nullptr;
    size_t existing = absolute ? 1 : 0;
    for (size_t k = existing; at && k < components.size(); ++k) {
        std::string_view name = components[k];
        if (name.find('\0') != std::string_view::npos) break;
        Cursor ends_here = *at;
        const Ask ask = k + 1 < components.size() ? Ask::Lstat : Ask::Readlink;
        if (!walk(ends_here, name, "", ask)) break;
        found = ends_here.entry;
        existing = k + 1;
        // Before "..", realpath checks that the component is a folder.
        if (k + 1 < components.size() && components[k + 1] == "..") {
            if (!walk(*at, name, "/..", Ask::Lstat)) break;
        } else {
            *at = ends_here;
        }
    }

    if (found == nullptr) return std::nullopt;
    std::string result(found->path);
    for (size_t i = existing; i < components.size(); ++i) {
        if (!is_ordinary_name(components[i])) return std::nullopt;
        result = path_join(result, components[i]);
    }
    return keep(result);
}

}  // namespace norrow
