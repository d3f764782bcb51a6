// Stand-in for NSTemporaryDirectory and NSUserName: TMPDIR (else "/tmp/"), always ending in "/";
// the login name of the real user from the user database.
#pragma once

#include <string>

namespace tarn::mac {

std::string temporaryDirectory();
std::string currentUserName();

}  // namespace tarn::mac
