// Symbolic-link resolution of image paths, for the checks that a path passes through no link.
#pragma once

#include <filesystem>

namespace tarn::updater {

// A folder held open by descriptor, and the path it had when it was opened.
struct HeldFolder {
    std::filesystem::path path;
    int descriptor = -1;
};

// The path with every symbolic link in it resolved, component by component; components that do
// not exist are kept as written, so a dangling link resolves to where it points. A relative path
// is taken from the current folder. Gives an empty path when links nest too deep. Components at
// or below held's path are looked up through its descriptor, so a rename above it changes nothing.
std::filesystem::path resolvedImagePath(const std::filesystem::path& path,
                                        const HeldFolder* held = nullptr);

// True when resolving links leaves the path exactly as written.
bool resolvesToItself(const std::filesystem::path& path);

}  // namespace tarn::updater
