// Stand-in for macOS spctl --assess: accepts only items with a valid Developer ID signature of the
// kind the type needs (execute: Developer ID Application; install: Developer ID Installer).
// Leaves out notarisation tickets, the policy database and every other operation.
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "tools/support/tool_output.h"

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    using namespace tarn;
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    bool assess = false;
    std::string type = "execute";
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--assess" || arguments[i] == "-a") {
            assess = true;
        } else if ((arguments[i] == "--type" || arguments[i] == "-t") && i + 1 < arguments.size()) {
            type = arguments[++i];
        } else if (arguments[i] == "-v" || arguments[i] == "--verbose") {
        } else if (!arguments[i].empty() && arguments[i].front() == '-') {
            return tools::fail("spctl", "unknown option " + arguments[i], 2);
        } else {
            paths.push_back(arguments[i]);
        }
    }
    if (!assess || paths.empty() || (type != "execute" && type != "install")) {
        return tools::fail("spctl", "usage: spctl --assess --type execute|install PATH...", 2);
    }
    const mac::SignatureKind wanted = type == "execute" ? mac::SignatureKind::DeveloperIDApplication
                                                        : mac::SignatureKind::DeveloperIDInstaller;
    for (const std::string& path : paths) {
        auto signature = mac::validateSignature(path);
        if (!signature || signature->kind != wanted) return tools::fail(path, "rejected", 3);
    }
    return 0;
}
