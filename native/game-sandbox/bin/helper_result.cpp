#include "helper_result.h"

#include <string_view>

namespace tarn::helper {

HelperInvocation parse_helper_arguments(std::vector<std::string> args) {
    HelperInvocation inv;
    constexpr std::string_view prefix = kResultOption;
    // Only the second position carries the option, and only with a path after the prefix.
    if (args.size() >= 2 && args[1].size() > prefix.size() && args[1].starts_with(prefix)) {
        inv.result_path = args[1].substr(prefix.size());
        args.erase(args.begin() + 1);
    }
    inv.is_helper = !args.empty() && args[0] == kHelperSwitch;
    inv.args = std::move(args);
    return inv;
}

}  // namespace tarn::helper
