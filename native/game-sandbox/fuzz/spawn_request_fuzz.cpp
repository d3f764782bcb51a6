// Feeds arbitrary bytes to the spawn request reader. Besides crashes and sanitizer reports it
// checks two properties: a failure is one message with a position suffix, and a request that was
// read reads back to the same record once written out again as an object.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "lib/spawn_request.h"

namespace {

nlohmann::json as_object(const tarn::SpawnRequest& r) {
    nlohmann::json j = {
        {"executable", r.executable},
        {"args", r.args},
        {"instancePath", r.instance_path},
        {"jrePath", r.jre_path},
        {"nativesPath", r.natives_path},
        {"assetsPath", r.assets_path},
        {"readOnlyPaths", r.read_only_paths},
        {"readWritePaths", r.read_write_paths},
        {"environment", r.environment},
        {"allowNetwork", r.allow_network},
        {"appContainerName", r.app_container_name},
        {"appContainerDescription", r.app_container_description},
        {"allowElevation", r.allow_elevation},
        {"privatePaths", r.private_paths},
    };
    j["persistentDir"] = r.persistent_dir ? nlohmann::json(*r.persistent_dir) : nlohmann::json();
    j["privateCapabilityName"] =
        r.private_capability_name ? nlohmann::json(*r.private_capability_name) : nlohmann::json();
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = tarn::spawn_request_visitor(text);
    if (!read) {
        const std::string message = read.error().text();
        if (read.error().chain().size() != 1 || message.find(" at line ") == std::string::npos ||
            message.find(" column ") == std::string::npos) {
            std::abort();
        }
        return 0;
    }
    // Texts that were read are valid UTF-8, since the JSON reader refuses anything else.
    const std::string again = as_object(*read).dump();
    const auto reread = tarn::spawn_request_visitor(again);
    if (!reread || !(*reread == *read)) std::abort();
    return 0;
}
