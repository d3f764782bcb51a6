// Stands in for the Tarn launcher around an update. Started by a test with a mode:
//   exit     exits at once
//   on-term  prints "ready" and waits until asked to quit (SIGTERM)
//   never    prints "ready" and ignores SIGTERM (a test ends it with SIGKILL)
// Started without arguments (as the updater relaunches it), it appends "started <executable>"
// to the file named by TARN_LAUNCHER_LOG and exits.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        const char* log = std::getenv("TARN_LAUNCHER_LOG");
        char self[PATH_MAX] = {};
        ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (log == nullptr || length <= 0) return 1;
        FILE* file = std::fopen(log, "a");
        if (file == nullptr) return 1;
        std::fprintf(file, "started %s\n", self);
        return std::fclose(file) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[1], "exit") == 0) return 0;
    if (std::strcmp(argv[1], "never") == 0) {
        signal(SIGTERM, SIG_IGN);
    } else if (std::strcmp(argv[1], "on-term") != 0) {
        return 64;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}
