#pragma once
// Path arithmetic on byte strings, component by component.
//
// A path splits at "/": repeated and trailing separators are ignored, "." is ignored except at the
// very start of a relative path, ".." is kept, and a leading "/" is a root component of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norrow {

// The components of a path; the root is the component "/".
std::vector<std::string_view> path_components(std::string_view path);

// Same components in the same order.
bool path_equal(std::string_view a, std::string_view b);

// Component-wise order: shorter prefix first, the root before everything, ".." before every name,
// names as raw bytes. Negative, zero or positive like strcmp.
int path_compare(std::string_view a, std::string_view b);

// True when `path` lies inside `ancestor` (equal counts as inside).
bool path_inside(std::string_view path, std::string_view ancestor);

// The components joined by single separators, the root being the leading "/": two paths are equal
// exactly when their keys are, and key_inside on two keys is path_inside on the paths.
std::string path_key(std::string_view path);
// Whether a path is absolute and plain: single separators, none at the end, no "." or "..". Such
// a path is its own key.
bool is_plain_path(std::string_view path);
bool key_inside(std::string_view path_key, std::string_view ancestor_key);
// path_compare on two keys.
int key_compare(std::string_view a, std::string_view b);

// Only "A".."Z" become "a".."z"; every other byte stays.
std::string ascii_lower(std::string_view path);

// `base` joined with the relative `tail` by one separator.
std::string path_join(std::string_view base, std::string_view tail);

// The canonical form of an existing path (symbolic links resolved), or nothing with errno set.
std::optional<std::string> canonicalize(std::string_view path);

// Whether the C interface can name `path`; if not, errno says why, as realpath would: the empty
// path does not exist (ENOENT), and a NUL byte cannot be passed (EINVAL).
bool nameable_by_c(std::string_view path);

// Canonicalises the longest existing leading part and appends the rest; nothing when no leading
// part exists or the missing tail holds "..". Asks the file system once per component
// (PathSnapshot).
std::optional<std::string> resolve_path(std::string_view path);

}  // namespace norrow
