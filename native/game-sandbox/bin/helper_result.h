#pragma once
// The helper's command line: the helper switch and the optional result-file option.

#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

inline constexpr char kHelperSwitch[] = "--norrow-sandbox-helper";
inline constexpr char kResultOption[] = "--tarn-helper-result=";

struct HelperInvocation {
    bool is_helper = false;                  // the first argument is the helper switch
    std::optional<std::string> result_path;  // from the second argument, when it names a result file
    std::vector<std::string> args;           // what is left after taking the option out
};

// Reads the arguments after the program name, as raw bytes.
HelperInvocation parse_helper_arguments(std::vector<std::string> args);

}  // namespace tarn::helper
