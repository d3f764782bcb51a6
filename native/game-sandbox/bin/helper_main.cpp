// tarn-sandbox-helper: keeps the command-line contract of the helper for elevated work. The macOS
// sandbox never needs that work, so every invocation ends with status 2, writing and opening
// nothing.

#include <cstdlib>
#include <string>
#include <vector>

#include "helper_result.h"

namespace {

constexpr int kHelperExitStatus = 2;

[[noreturn]] void helper_main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty()) {
        // The invocation is recognised and then released unused: there is no elevated work here.
        (void)tarn::helper::parse_helper_arguments(std::move(args));
    }
    std::exit(kHelperExitStatus);
}

}  // namespace

int main(int argc, char** argv) { helper_main(argc, argv); }
