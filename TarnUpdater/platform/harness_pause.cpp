#include "platform/harness_pause.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "base/write_all.h"

namespace tarn::platform {
namespace {

bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool pauseRequested(std::string_view name) {
    const char* names = std::getenv("TARN_TOOL_PAUSE");
    const char* folder = std::getenv("TARN_TOOL_PAUSE_DIR");
    return names != nullptr && folder != nullptr && *folder != '\0' && listed(names, name);
}

void pauseWhenRequested(std::string_view name, const std::vector<std::string>& words) {
    if (!pauseRequested(name)) return;
    const std::string stem =
        std::string(std::getenv("TARN_TOOL_PAUSE_DIR")) + "/" + std::to_string(::getpid());
    std::string lines = std::string(name) + "\n";
    for (const std::string& word : words) lines += word + "\n";
    // Announced only once whole, so the harness never reads half of it.
    int fd = ::open((stem + ".writing").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    base::write_all(fd, lines);
    ::close(fd);
    if (::rename((stem + ".writing").c_str(), (stem + ".paused").c_str()) != 0) return;
    const std::string go = stem + ".go";
    for (int waited = 0; waited < 3000 && ::access(go.c_str(), F_OK) != 0; ++waited) {
        ::usleep(10000);
    }
    // The announcement goes first: a harness that sees one without its "go" sees a new pause.
    ::unlink((stem + ".paused").c_str());
    ::unlink(go.c_str());
}

}  // namespace tarn::platform
