#include "tools/support/tool_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/retry_after_signal.h"

namespace tarn::tools {
namespace {

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = base::retry_after_signal(::write, fd, text.data(), text.size());
        if (wrote <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

}  // namespace

int fail(std::string_view tool, std::string_view message, int status) {
    writeAll(STDERR_FILENO, std::string(tool) + ": " + std::string(message) + "\n");
    return status;
}

void print(std::string_view text) { writeAll(STDOUT_FILENO, text); }

void recordInvocation(int argc, char** argv) {
    const char* log = std::getenv("TARN_TOOL_LOG");
    if (log == nullptr || *log == '\0') return;
    std::string line = std::filesystem::path(argv[0]).filename().string();
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    line += '\n';
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return;
    writeAll(fd, line);
    ::close(fd);
}

namespace {

// What the exit pause announces: set once, before the handler is registered.
std::string pauseStem;
std::string pauseLines;
bool pauseIgnoresTermination = false;

bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

void pauseOnTheWayOut() {
    if (pauseIgnoresTermination) {
        for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) ::signal(signalNumber, SIG_IGN);
    }
    // Announced only once whole, so the harness never reads half of it.
    int fd =
        ::open((pauseStem + ".writing").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    writeAll(fd, pauseLines);
    ::close(fd);
    if (::rename((pauseStem + ".writing").c_str(), (pauseStem + ".paused").c_str()) != 0) return;
    const std::string go = pauseStem + ".go";
    for (int waited = 0; waited < 3000 && ::access(go.c_str(), F_OK) != 0; ++waited) {
        ::usleep(10000);
    }
}

}  // namespace

void pauseAtExitWhenAsked(int argc, char** argv) {
    const char* tools = std::getenv("TARN_TOOL_PAUSE");
    const char* folder = std::getenv("TARN_TOOL_PAUSE_DIR");
    if (tools == nullptr || folder == nullptr || *folder == '\0') return;
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (!listed(tools, name)) return;
    pauseStem = std::string(folder) + "/" + std::to_string(::getpid());
    pauseLines = name + "\n";
    for (int i = 1; i < argc; ++i) pauseLines += std::string(argv[i]) + "\n";
    const char* ignores = std::getenv("TARN_TOOL_PAUSE_IGNORES_TERMINATION");
    pauseIgnoresTermination = ignores != nullptr && std::string_view(ignores) == "1";
    std::atexit(pauseOnTheWayOut);
}

std::vector<std::string> argumentsOf(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace tarn::tools
