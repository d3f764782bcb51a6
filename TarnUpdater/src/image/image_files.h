// File-system work on application images: the atomic swap and the permission normalisation.
#pragma once

#include <filesystem>
#include <string>

#include "src/core/image_paths.h"
#include "src/core/image_update_error.h"

namespace tarn::updater {

// Atomically swaps two existing file-system entries: afterwards each name holds the other's
// former content. Fails with a POSIX error.
Result<> exchangeImages(const std::filesystem::path& a, const std::filesystem::path& b);

// The same for entry a of the open folder aFolder and entry b of the open folder bFolder.
Result<> exchangeImages(int aFolder, const std::string& a, int bFolder, const std::string& b);

// Makes the tree at root owned by the effective user and group, without extended ACLs, with modes
// 0755 (folders and executables) or 0644; refuses a linked root ("Linked image root"), set-id
// modes ("Privileged image mode"), links leaving the tree ("Escaping image link") and devices,
// sockets or pipes ("Special image file"). The walk goes by descriptors, from root's folder down.
Result<> normalizeImagePermissions(const std::filesystem::path& root);

// The same for the image called name in the held folder (its path is folder.path / name).
Result<> normalizeImagePermissions(const HeldFolder& folder, const std::string& name);

}  // namespace tarn::updater
