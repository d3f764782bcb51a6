/*
 * Finds the temporary folder and the user's name from the process environment and the user
 * database, with a fallback for each.
 */
#include "platform/user_environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarn::mac {

std::string temporaryDirectory() {
    const char* value = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so folder has a last character to test below.
    std::string folder = (value != nullptr && *value != '\0') ? value : "/tmp/";
    if (folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

std::string currentUserName() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, leaving found null; the numeric id
    // then serves as the name.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(getuid());
}

}  // namespace tarn::mac
