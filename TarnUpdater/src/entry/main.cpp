// The updater's program entry: a command-line mode when the arguments select one, else window mode.
#include <signal.h>

#include <string>
#include <vector>

#include "src/entry/entry_modes.h"
#include "src/window/updater_app.h"

int main(int argc, char** argv) {
    // An ignored SIGCHLD is inherited across exec and would let the kernel reap the tools we run
    // before their exit status is read.
    signal(SIGCHLD, SIG_DFL);
    std::vector<std::string> arguments(argv, argv + argc);
    if (auto status = tarn::updater::runCommandLineMode(arguments)) {
        return *status;
    }
    return runUpdaterApplication(argc, argv);
}
