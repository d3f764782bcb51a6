#pragma once
// An access rule: one mode and one path.

#include <string>

namespace norrow {

enum class PathAccessKind {
    HardBlock,
    HardBlockWrite,
    SoftBlock,
    SoftBlockWrite,
    Unblock,
    UnblockRead
};

struct PathAccess {
    PathAccessKind kind;
    std::string path;
};

// The variant name and the path as a quoted, escaped string in parentheses, e.g.
// HardBlock("/a/.ssh").
std::string debug_text(const PathAccess& rule);

}  // namespace norrow
