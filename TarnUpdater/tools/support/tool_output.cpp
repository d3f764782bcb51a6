#include "tools/support/tool_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/write_all.h"
#include "platform/harness_pause.h"

namespace tarn::tools {
int fail(std::string_view tool, std::string_view message, int status) {
    base::write_all(STDERR_FILENO, std::string(tool) + ": " + std::string(message) + "\n");
    return status;
}

void print(std::string_view text) { base::write_all(STDOUT_FILENO, text); }

void recordInvocation(int argc, char** argv) {
    const char* log = std::getenv("TARN_TOOL_LOG");
    if (log == nullptr || *log == '\0') return;
    std::string line = std::filesystem::path(argv[0]).filename().string();
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += '\n';
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    base::write_all(fd, line);
    ::close(fd);
}

namespace {

// What the exit pause announces: set once, before the handler is registered.
std::string pauseName;
std::vector<std::string> pauseWords;
bool pauseIgnoresTermination = false;

void pauseOnTheWayOut() {
    if (pauseIgnoresTermination) {
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::signal(signalNumber, SIG_IGN);
    }
    platform::pauseWhenRequested(pauseName, pauseWords);
}

}  // namespace

void pauseAtExitWhenAsked(int argc, char** argv) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (!platform::pauseRequested(name)) return;
    pauseName = name;
    pauseWords.assign(argv + 1, argv + argc);
    const char* ignores = std::getenv("TARN_TOOL_PAUSE_IGNORES_TERMINATION");
    pauseIgnoresTermination = ignores != nullptr && std::string_view(ignores) == "1";
    std::atexit(pauseOnTheWayOut);
}

std::vector<std::string> argumentsOf(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tarn::tools
