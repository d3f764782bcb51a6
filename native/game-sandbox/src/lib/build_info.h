#pragma once
// The build identifiers of the library, fixed when it is built.

#include <string>

namespace tarn {

inline constexpr int kAbiVersion = 6;
inline constexpr char kVersion[] = "0.1.0";

// {"abi":6,"crateRev":"<40 hex>","patchHash":"<64 hex>","version":"0.1.0"} (160 bytes).
std::string build_info_json();

}  // namespace tarn
