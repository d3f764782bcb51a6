// Listing an open folder's entries by name, for the walks that go by descriptor through a tree.
#pragma once

#include <functional>
#include <string>

#include "src/core/image_update_error.h"

namespace tarn::updater {

// Calls visit with the name of each entry of the open folder (hidden ones included, "." and ".."
// skipped) in listing order; the first error from visit ends the walk and is returned. A listing
// failure is a POSIX error. The descriptor stays the caller's, open.
Result<> forEachEntry(int folder, const std::function<Result<>(const std::string& name)>& visit);

}  // namespace tarn::updater
