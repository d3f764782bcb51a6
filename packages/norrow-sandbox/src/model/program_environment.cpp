/*
 * Builds the child's environment from the command's own variables plus the passed-through ones of
 * this process, comparing names without regard to ASCII case.
 */
#include "model/program_environment.h"

#include <set>
#include <string_view>
#include <utility>

extern char** environ;

namespace norrow {
namespace {

// Only the bytes a to z change.
std::string ascii_upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace

EnvironmentMap collect_environment(SandboxCommand& command) {
    // Both fields are emptied, so a second call on the same command gives an empty map.
    std::set<std::string> passthrough = std::exchange(command.passthrough_environment, {});
    EnvironmentMap result = std::exchange(command.extra_environment, {});
    if (passthrough.empty()) return result;

    std::set<std::string> wanted;
    for (const auto& name : passthrough) wanted.insert(ascii_upper(name));
    std::set<std::string> own;
    for (const auto& entry : result) own.insert(ascii_upper(entry.first));

    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        auto equals = variable.find('=');
        if (equals == std::string_view::npos) continue;
        // The first '=' splits the entry: "A=b=c" has the name "A" and the value "b=c".
        std::string_view name = variable.substr(0, equals);
        std::string upper = ascii_upper(name);
        // The command's own variable wins in any case: an own "Path" keeps this process's "PATH"
        // out.
        if (own.count(upper) != 0 || wanted.count(upper) == 0) continue;
        result.insert_or_assign(std::string(name), std::string(variable.substr(equals + 1)));
    }
    return result;
}

}  // namespace norrow
