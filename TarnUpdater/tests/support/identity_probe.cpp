// Reports the identity facts of the bundle this program is copied into, for process-level tests:
//   identity_probe                          the running updater's identity, or its error
//   identity_probe trusted VERSION ROOT CANONICAL|-   the trusted installed bundle, "none", or the
//   error
#include <cstdio>
#include <string>

#include "src/identity/identity.h"

int main(int argc, char** argv) {
    using namespace tarn::updater;
    if (argc == 1) {
        auto identity = runningUpdaterIdentity();
        if (!identity) {
            std::printf("%s\n", describe(identity.error()).c_str());
            return 1;
        }
        std::printf("requirement=%s\nhash=%s\nteam=%s\n", identity->requirement.c_str(),
                    identity->hash.c_str(), identity->team.c_str());
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "trusted") {
        std::optional<std::filesystem::path> canonical;
        if (std::string(argv[4]) != "-") canonical = argv[4];
        auto found = trustedInstalledBundle(argv[2], argv[3], canonical);
        if (!found) {
            std::printf("%s\n", describe(found.error()).c_str());
            return 1;
        }
        std::printf("%s\n", *found ? (*found)->c_str() : "none");
        return 0;
    }
    return 64;
}
