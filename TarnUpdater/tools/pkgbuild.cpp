// Stand-in for macOS pkgbuild: a component package of a folder (--root) in the stand-in package
// format, optionally signed with a Developer ID Installer identity of the keychain. Leaves out
// scripts, component property lists, analysis and distribution packages.
#include <fstream>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "tools/support/package_archive.h"
#include "tools/support/tool_output.h"

// Checks the whole command line and the signer first, then builds the package in memory, writes it
// to the output path and, with --sign, has signCode work on that written file. Usage errors end
// with status 2, later failures with fail's default of 1.
int main(int argc, char** argv) {
    // Comes before any argument check, so calls that end in a usage error are logged too.
    tarn::tools::recordInvocation(argc, argv);
    using namespace tarn;
    constexpr std::string_view tool = "pkgbuild";
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    std::string root;
    std::string identifier;
    std::string version = "0";
    std::string location = "/";
    std::string signer;
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A value option in last place has no value and falls through to the branch for a leading
        // '-': "pkgbuild --root" ends as an incomplete option. A value may itself begin with '-',
        // because ++i takes it before it is looked at.
        bool hasValue = i + 1 < arguments.size();
        if (argument == "--root" && hasValue) {
            root = arguments[++i];
        } else if (argument == "--identifier" && hasValue) {
            identifier = arguments[++i];
        } else if (argument == "--version" && hasValue) {
            version = arguments[++i];
        } else if (argument == "--install-location" && hasValue) {
            location = arguments[++i];
        } else if (argument == "--sign" && hasValue) {
            signer = arguments[++i];
        } else if (!argument.empty() && argument.front() == '-') {
            return tools::fail(tool, "unknown or incomplete option " + argument, 2);
        } else {
            outputs.push_back(argument);
        }
    }
    if (root.empty() || identifier.empty() || outputs.size() != 1) {
        return tools::fail(tool,
                           "usage: pkgbuild --root DIR --identifier ID [--version V] "
                           "[--install-location L] [--sign IDENTITY] OUTPUT.pkg",
                           2);
    }
    // Settled before the folder is read or the output truncated, so a wrong signer leaves an
    // existing output file as it was. An identity of another kind is refused like a missing one.
    std::optional<mac::SigningIdentity> identity;
    if (!signer.empty()) {
        auto found = mac::findSigningIdentity(signer);
        if (!found || found->kind != mac::SignatureKind::DeveloperIDInstaller) {
            return tools::fail(tool, "error: Cannot find signing identity \"" + signer + "\"");
        }
        identity = *found;
    }
    auto package = tools::packageFromFolder(root);
    if (!package) return tools::fail(tool, "error: " + root + ": " + package.error().text);
    package->identifier = identifier;
    package->version = version;
    package->installLocation = location;
    {
        // The inner scope destroys the stream, which flushes and closes it, before signCode opens
        // the same path.
        std::ofstream out(outputs[0], std::ios::binary | std::ios::trunc);
        out << tools::serializedPackage(*package);
        if (!out) return tools::fail(tool, "error: cannot write " + outputs[0]);
    }
    if (identity) {
        if (auto signedPackage = mac::signCode(outputs[0], identity, identifier); !signedPackage) {
            return tools::fail(tool, "error: signing failed: " + signedPackage.error().text);
        }
    }
    tools::print("pkgbuild: Wrote package to " + outputs[0] + "\n");
    return 0;
}
