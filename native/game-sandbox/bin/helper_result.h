#pragma once
// The helper's command line: the helper switch and the optional result-file option.

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

inline constexpr char kHelperSwitch[] = "--norrow-sandbox-helper";
inline constexpr char kResultOption[] = "--tarn-helper-result=";

struct HelperInvocation {
    // The first argument is the helper switch.
    bool is_helper = false;
    // From the second argument, when it names a result file.
    std::optional<std::string> result_path;
    // What is left after taking the option out.
    std::vector<std::string> args;
};

// Reads the arguments after the program name, as raw bytes.
HelperInvocation parse_helper_arguments(std::vector<std::string> args);

}  // namespace tarn::helper
