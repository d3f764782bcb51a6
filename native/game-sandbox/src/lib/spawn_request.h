#pragma once
// The JSON spawn request the launcher sends with each launch, and its strict reader.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tarn {

// One field per key of the request, in the keys' declaration order.
struct SpawnRequest {
    std::string executable;                              // "executable"
    std::vector<std::string> args;                       // "args"
    std::string instance_path;                           // "instancePath"
    std::string jre_path;                                // "jrePath"
    std::string natives_path;                            // "nativesPath"
    std::string assets_path;                             // "assetsPath"
    std::optional<std::string> persistent_dir;           // "persistentDir"
    std::vector<std::string> read_only_paths;            // "readOnlyPaths"
    std::vector<std::string> read_write_paths;           // "readWritePaths"
    std::map<std::string, std::string> environment;      // "environment", sorted by name
    bool allow_network = false;                          // "allowNetwork"
    std::string app_container_name;                      // "appContainerName"
    std::string app_container_description;               // "appContainerDescription"
    bool allow_elevation = false;                        // "allowElevation"
    std::optional<std::string> private_capability_name;  // "privateCapabilityName"
    std::vector<std::string> private_paths;              // "privatePaths"

    bool operator==(const SpawnRequest&) const = default;
};

// Reads the request's UTF-8 text: a JSON object with the sixteen keys (or an array of their values
// in declaration order), nothing but white space after it. A failure is a single message ending in
// " at line L column C"; the column counts the bytes of the line up to and including the last byte
// the reader examined.
norrow::Result<SpawnRequest> spawn_request_visitor(std::string_view text);

}  // namespace tarn
