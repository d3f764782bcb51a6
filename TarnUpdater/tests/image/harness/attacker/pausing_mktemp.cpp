// mktemp -d TEMPLATE... as the image update's attack tests lay it over /usr/bin/mktemp: makes each
// folder as mktemp does (mkdtemp, mode 0700) and prints its name, then pauses on its way out when
// the harness asks (the stand-in tools' hook), so the attacker can act between the making of the
// work folder and the script's first use of its name. Leaves out files (no -d), -q, -t and -u.
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tools/support/tool_output.h"

namespace {

constexpr std::string_view tool = "mktemp";

}  // namespace

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    tarn::tools::pauseAtExitWhenAsked(argc, argv);
    std::vector<std::string> arguments = tarn::tools::argumentsOf(argc, argv);
    if (arguments.size() < 2 || arguments[0] != "-d") {
        return tarn::tools::fail(tool, "usage: mktemp -d template ...");
    }
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        if (::mkdtemp(name.data()) == nullptr) {
            return tarn::tools::fail(
                tool, "mkdtemp failed on " + arguments[i] + ": " + std::strerror(errno));
        }
        tarn::tools::print(name + "\n");
    }
    return 0;
}
