// Stand-in for macOS open -b BUNDLE-ID FILE...: only the Installer application
// ("com.apple.installer") is known; "opening" a package appends "<id><TAB><file>" to the file
// named by TARN_OPEN_LOG when that is set, so tests can see the request. Leaves out every other
// application, -a, -W, URLs and launching anything.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/support/tool_output.h"

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    using namespace tarn;
    std::vector<std::string> arguments = tools::argumentsOf(argc, argv);
    if (arguments.size() < 3 || arguments[0] != "-b") {
        return tools::fail("open", "usage: open -b BUNDLE-IDENTIFIER FILE...", 1);
    }
    const std::string& application = arguments[1];
    if (application != "com.apple.installer") {
        return tools::fail("open", "Unable to find application with identifier " + application, 1);
    }
    std::string lines;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        std::error_code error;
        if (!std::filesystem::exists(arguments[i], error)) {
            return tools::fail("open", "The file " + arguments[i] + " does not exist.", 1);
        }
        lines += application + "\t" + arguments[i] + "\n";
    }
    if (const char* log = std::getenv("TARN_OPEN_LOG"); log != nullptr && *log != '\0') {
        int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return tools::fail("open", "cannot record the request", 1);
        [[maybe_unused]] ssize_t wrote = ::write(fd, lines.data(), lines.size());
        ::close(fd);
    }
    return 0;
}
