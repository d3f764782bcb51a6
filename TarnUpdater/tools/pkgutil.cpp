// Stand-in for macOS pkgutil --check-signature over stand-in packages: prints the status and the
// certificate chain of a signed package, fails for an unsigned or altered one. Leaves out every
// other operation (receipts, expanding, forgetting) and real certificate dates and fingerprints.
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "tools/support/tool_output.h"

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    using namespace tarn;
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    if (arguments.size() != 2 || arguments[0] != "--check-signature") {
        return tools::fail("pkgutil", "usage: pkgutil --check-signature PATH", 2);
    }
    const std::string& path = arguments[1];
    std::string name = std::filesystem::path(path).filename().string();
    if (!std::filesystem::is_regular_file(path)) {
        return tools::fail("pkgutil", "Error: " + path + " does not exist or is not a package", 1);
    }
    tools::print("Package \"" + name + "\":\n");
    auto signature = mac::validateSignature(path);
    if (!signature) {
        bool unsigned_ = signature.error().code == -67062;
        tools::print(unsigned_ ? "   Status: no signature\n"
                               : "   Status: package is invalid (checksum did not verify)\n");
        return 1;
    }
    if (signature->kind != mac::SignatureKind::DeveloperIDInstaller) {
        tools::print("   Status: signed by untrusted certificate\n");
        return 1;
    }
    tools::print(
        "   Status: signed by a developer certificate issued by Apple for distribution\n"
        "   Certificate Chain:\n"
        "    1. " +
        signature->signer +
        "\n"
        "       SHA1 fingerprint: " +
        signature->hashHex() +
        "\n"
        "       -----------------------------------------------------------------------------\n"
        "    2. Developer ID Certification Authority\n"
        "       -----------------------------------------------------------------------------\n"
        "    3. Apple Root CA\n\n");
    return 0;
}
