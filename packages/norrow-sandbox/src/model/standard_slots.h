#pragma once
// Descriptors kept clear of the three standard stream slots of a child.

#include "base/unique_fd.h"
#include "util/error.h"

namespace norrow {

// The descriptor itself when its number is above 2, else a close-on-exec copy above 2 (the original
// is closed). A pipe end or stream source on a standard slot's own number (the launcher may run
// with that slot closed) would be inherited or replaced in place of its slot when the child's slots
// are set up, so they are kept above them.
Result<tarn::base::UniqueFd> above_standard_slots(tarn::base::UniqueFd fd);

}  // namespace norrow
