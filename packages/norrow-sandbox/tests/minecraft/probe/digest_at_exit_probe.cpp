// Caches the agent archive in the folder named by its argument, as a launch does (on a thread of
// the blocking pool), then ends the process while that thread may still be ending. Its first exit
// handler runs after every handler registered later, OpenSSL's included, and prints the digest of
// nothing: it can only do so if OpenSSL's memory is still there for the ending thread to release.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "minecraft/agent_jar_cache.h"
#include "minecraft/agent_step.h"
#include "util/runtime.h"

namespace {

void print_digest_of_nothing() {
    std::string name = norrow::agent_jar_name(norrow::sha1_digest(""));
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: digest_at_exit_probe FOLDER\n", stderr);
        return 64;
    }
    std::atexit(print_digest_of_nothing);
    auto runtime = norrow::Runtime::current_thread();
    auto cached = norrow::cache_agent_archive(std::string(argv[1]), *runtime);
    if (!cached) {
        std::fprintf(stderr, "%s\n", cached.error().text().c_str());
        return 1;
    }
    return 0;
}
