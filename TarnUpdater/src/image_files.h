// File-system work on application images: the atomic swap and the permission normalisation.
#pragma once

#include <filesystem>

#include "src/image_update_error.h"

namespace tarn::updater {

// Atomically swaps two existing file-system entries: afterwards each name holds the other's
// former content. Fails with a POSIX error.
Result<> exchangeImages(const std::filesystem::path& a, const std::filesystem::path& b);

// Makes the tree at root owned by the effective user and group, without extended ACLs, with modes
// 0755 (folders and executables) or 0644; refuses a linked root ("Linked image root"), set-id
// modes ("Privileged image mode"), links leaving the tree ("Escaping image link") and devices,
// sockets or pipes ("Special image file").
Result<> normalizeImagePermissions(const std::filesystem::path& root);

}  // namespace tarn::updater
