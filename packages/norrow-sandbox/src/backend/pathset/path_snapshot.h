#pragma once
// One step's view of the file system for canonicalising paths.
//
// The view walks a path's components the way the C library's realpath does (a readlink of each
// entry, a folder check where ".." or a trailing separator follows, at most 40 symbolic links) and
// remembers every answer, so the many rules and paths of a launch under the same folders ask the
// file system about each entry once, and a missing path costs one question per component. Names
// in a folder looked into before are asked relative to a descriptor of the folder, at most
// kMaxFolderDescriptors at a time (the host's descriptors are its own); each is opened without
// following a link and must be the folder the view saw. Its results and errno values are those
// realpath would have given when the view first asked. Should a folder have changed since, the
// view forgets every answer, asks again, and from then on names whole paths. A view is meant for
// steps that change nothing it looks at, used by one thread at a time.

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norrow {

class PathSnapshot {
  public:
    PathSnapshot();
    ~PathSnapshot();
    PathSnapshot(const PathSnapshot&) = delete;
    PathSnapshot& operator=(const PathSnapshot&) = delete;

    // As realpath: the canonical form of an existing path, or nothing with errno set.
    std::optional<std::string> canonical(std::string_view path);

    // As canonical, and whether the result names a folder (as stat would say). The names it looks
    // up are asked with lstat, which tells a folder, a link and any other file apart in one call.
    struct Found {
        std::string path;
        bool folder;
    };
    std::optional<Found> canonical_entry(std::string_view path);

    // The canonical form of the longest existing leading part with the rest appended; nothing when
    // no leading part exists or the missing tail holds "..". The text lives as long as the view.
    std::optional<std::string_view> resolve(std::string_view path);

    // Closes the view's folder descriptors, for a view that a later step goes on with; that step
    // opens, and checks, those it needs again.
    void release_descriptors();

    static constexpr size_t kMaxFolderDescriptors = 64;

  private:
    struct Entry;
    struct Cursor;
    struct Folder;
    // How the view asks about a name; a name with more of the path below it is always asked with
    // lstat, which also tells which folder it is.
    enum class Ask { Readlink, Lstat };
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // An entry is found by its folder and its name.
    struct ChildKey {
        const Entry* parent;
        std::string_view name;
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildHash {
        size_t operator()(const ChildKey& key) const {
            return std::hash<std::string_view>{}(key.name) ^
                   (std::hash<const void*>{}(key.parent) * 0x9e3779b97f4a7c15ULL);
        }
    };

    // A folder descriptor (or AT_FDCWD) and a name for the *at system calls.
    struct Target {
        int folder;
        const char* name;
    };
    Target target(Entry& entry);
    void open_folder(Entry& folder);
    void forget();
    static bool too_long(const Target& target, const Entry& entry);
    std::optional<Cursor> start(bool absolute);
    std::optional<Cursor> walk_path(std::string_view path, Ask ask);
    const Folder* folder_of(std::string_view path);
    std::optional<Cursor> walk_from_folder(std::string_view path, Ask ask);
    std::optional<Cursor> find(std::string_view path, Ask ask);
    bool walk(Cursor& at, std::string_view text, std::string_view rest, Ask ask);
    int link_answer(Entry& entry, Ask ask);
    int folder_answer(Entry& entry);
    Entry& child(Entry& parent, std::string_view name);
    std::string_view keep(std::string_view text);
    std::optional<std::string_view> resolve_uncached(std::string_view path);

    // Everything the view keeps dies with it, so it is taken from one growing arena, which starts
    // in the view itself: a view that looks at a few paths asks the heap for nothing.
    alignas(std::max_align_t) std::byte first_block_[4096];
    std::pmr::monotonic_buffer_resource arena_{first_block_, sizeof first_block_};
    std::unique_ptr<Entry> root_;
    std::pmr::unordered_map<ChildKey, Entry, ChildHash> entries_;  // every entry below the root
    std::pmr::unordered_map<std::pmr::string, std::optional<std::string_view>, StringHash,
                            std::equal_to<>>
        resolved_;
    // The folders of plain paths, so the many paths in one folder walk it once.
    std::pmr::unordered_map<std::pmr::string, Folder, StringHash, std::equal_to<>> folders_;
    std::vector<Entry*> open_folders_;  // the folders the view holds a descriptor of
    bool changed_ = false;              // a folder is not what the view saw: forget, ask again
    bool whole_paths_only_ = false;     // no folder descriptors any more, since one changed
    std::string scratch_;               // the path being looked up
    bool cwd_known_ = false;
    Entry* cwd_ = nullptr;  // null when the working folder could not be read
    int cwd_error_ = 0;
};

}  // namespace norrow
