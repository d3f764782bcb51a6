// Stand-in for macOS codesign over the stand-in signatures: signing ad hoc or with a keychain
// identity, and verifying a signature, optionally against a requirement. Leaves out every other
// operation (display, entitlements, options, timestamps) and requirement files.
#include <string>
#include <vector>

#include "platform/code_requirement.h"
#include "platform/code_signature.h"
#include "tools/support/tool_output.h"

namespace {

using namespace tarn;
constexpr std::string_view tool = "codesign";

// Returns the exit status 2 for a wrong command line, apart from the 1 and 3 that verify uses for
// its findings.
int usage() {
    return tools::fail(tool,
                       "usage: codesign --sign IDENTITY [--force] PATH... | --verify [--deep] "
                       "[--strict] [--all-architectures] [--test-requirement =REQ] PATH...",
                       2);
}

// Signs the paths in order and stops at the first failure, so paths before it stay signed. The
// identity is looked up once beforehand; an unknown name therefore fails before any path is
// touched.
int sign(const std::string& identityName, bool force, const std::optional<std::string>& identifier,
         const std::vector<std::string>& paths) {
    std::optional<mac::SigningIdentity> identity;
    // The name "-" asks for an ad hoc signature, which signCode sees as an empty identity.
    if (identityName != "-") {
        auto found = mac::findSigningIdentity(identityName);
        if (!found) return tools::fail(tool, found.error().text);
        identity = *found;
    }
    for (const std::string& path : paths) {
        // Without force an existing signature is an error and is left as it was.
        if (!force && mac::readSignature(path))
            return tools::fail(tool, path + ": is already signed");
        if (auto signedCode = mac::signCode(path, identity, identifier); !signedCode) {
            return tools::fail(tool, path + ": " + signedCode.error().text);
        }
    }
    return 0;
}

// The requirement is parsed before any path is looked at, so a malformed one is reported even if
// the signatures are broken too. The exit status tells the cases apart: 1 for a bad requirement or
// signature, 3 for a valid signature that does not meet the requirement.
int verify(const std::optional<std::string>& requirementText,
           const std::vector<std::string>& paths) {
    std::optional<mac::CodeRequirement> requirement;
    if (requirementText) {
        // A leading "=" marks the requirement as given inline; without it the text would name a
        // file. The "=" is dropped before parsing.
        if (requirementText->empty() || requirementText->front() != '=') {
            return tools::fail(tool, "test-requirement: requirement files are not supported", 1);
        }
        auto parsed = mac::parseRequirement(requirementText->substr(1));
        if (!parsed) return tools::fail(tool, "test-requirement: " + parsed.error().text, 1);
        requirement = *parsed;
    }
    for (const std::string& path : paths) {
        auto signature = mac::validateSignature(path);
        if (!signature) return tools::fail(tool, path + ": " + signature.error().text, 1);
        // Only a signature that has passed validation is compared with the requirement, and with
        // no requirement validation alone is enough.
        if (requirement && !mac::satisfies(*signature, *requirement)) {
            return tools::fail(
                tool,
                path + ": test-requirement: code failed to satisfy specified code requirement(s)",
                3);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    tarn::tools::pauseAtExitWhenAsked(argc, argv);
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    std::optional<std::string> signIdentity;
    std::optional<std::string> requirement;
    std::optional<std::string> identifier;
    bool verifying = false;
    bool force = false;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the next argument as the option's value and moves i past it, whatever it looks
        // like. That is what lets "--sign -" work, since a "-" met by the loop itself ends in the
        // usage message. None means the command line ended too soon.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) return std::nullopt;
            return arguments[++i];
        };
        if (argument == "--sign" || argument == "-s") {
            signIdentity = value();
            if (!signIdentity) return usage();
        } else if (argument == "--force" || argument == "-f") {
            force = true;
        } else if (argument == "--verify" || argument == "-v") {
            verifying = true;
        } else if (argument == "--deep" || argument == "--strict" ||
                   argument == "--all-architectures") {
            // The stand-in signature seals the whole bundle, nested code included, in one pass.
        } else if (argument == "--test-requirement" || argument == "-R") {
            requirement = value();
            if (!requirement) return usage();
        } else if (argument.starts_with("--test-requirement=")) {
            // Cutting before the "=" keeps it in the value, because verify expects it there.
            // "-R=anchor apple" below likewise becomes "=anchor apple", the same as when the value
            // is a separate argument.
            requirement = argument.substr(std::string("--test-requirement").size());
        } else if (argument.starts_with("-R=")) {
            requirement = argument.substr(2);
        } else if (argument == "--identifier" || argument == "-i") {
            identifier = value();
            if (!identifier) return usage();
        } else if (!argument.empty() && argument.front() == '-') {
            return usage();
        } else {
            paths.push_back(argument);
        }
    }
    // The comparison is true when both signing and verifying were asked for, or neither, so
    // exactly one of them gets past this line.
    if (paths.empty() || (signIdentity.has_value() == verifying)) return usage();
    if (signIdentity) return sign(*signIdentity, force, identifier, paths);
    return verify(requirement, paths);
}
