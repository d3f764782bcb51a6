/*
 * Concatenates the build identifiers into one JSON text without escaping them.
 */
#include "lib/build_info.h"

#include "tarn_build_info.h"

namespace tarn {

// Both sizes count the terminating zero: 40 + 1 and 64 + 1.
static_assert(sizeof(TARN_BUILD_CRATE_REV) == 41 && sizeof(TARN_BUILD_PATCH_HASH) == 65);

std::string build_info_json() {
    return std::string("{\"abi\":") + std::to_string(kAbiVersion) + ",\"crateRev\":\"" +
           TARN_BUILD_CRATE_REV + "\",\"patchHash\":\"" + TARN_BUILD_PATCH_HASH +
           "\",\"version\":\"" + kVersion + "\"}";
}

}  // namespace tarn
