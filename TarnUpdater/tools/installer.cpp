// Stand-in for macOS installer -pkg P -target /: checks that a signed package is intact and
// extracts its payload below the target. Leaves out scripts, receipts, volumes other than a
// folder path, and the privilege checks of the real installer (it installs with the caller's
// rights).
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "tools/support/package_archive.h"
#include "tools/support/tool_output.h"

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    using namespace tarn;
    constexpr std::string_view tool = "installer";
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    std::string packagePath;
    std::string target;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == "-pkg" || arguments[i] == "-package") {
            packagePath = arguments[i + 1];
        } else if (arguments[i] == "-target" || arguments[i] == "-tgt") {
            target = arguments[i + 1];
        } else {
            return tools::fail(tool, "Error - unknown option " + arguments[i], 2);
        }
    }
    if (packagePath.empty() || target.empty() || arguments.size() % 2 != 0) {
        return tools::fail(tool, "usage: installer -pkg PATH -target /", 2);
    }
    if (auto signature = mac::readSignature(packagePath); signature) {
        if (!mac::validateSignature(packagePath)) {
            return tools::fail(
                tool, "Error - the package path specified was invalid: '" + packagePath + "'.");
        }
    }
    auto content = mac::unsignedFileContent(packagePath);
    if (!content)
        return tools::fail(
            tool, "Error - the package path specified was invalid: '" + packagePath + "'.");
    auto package = tools::parsedPackage(*content);
    if (!package) return tools::fail(tool, "Error - " + package.error().text);
    tools::print("installer: Package name is " + package->identifier + "\n");
    tools::print("installer: Installing at base path " + target + "\n");
    if (auto installed = tools::installPackage(*package, target); !installed) {
        return tools::fail(tool, "Error - The install failed: " + installed.error().text);
    }
    tools::print("installer: The install was successful.\n");
    return 0;
}
