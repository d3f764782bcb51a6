// tarn-launch: starts a game through libtarn_game_sandbox exactly as the launcher does (dlopen,
// init, spawn from a JSON request), streams what the game prints, and reports its exit code, the
// spawn statistics and the collected log lines.
//
// usage: tarn-launch LIBRARY HELPER REQUEST.json

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "tarn_game_sandbox.h"

namespace {

// The types come from the header's declarations, but the addresses are looked up at run time, so
// the tool needs no link to the library. The pointers may be called only after load has returned
// true.
struct SandboxLibrary {
    decltype(&tarn_sandbox_init) init;
    decltype(&tarn_sandbox_spawn) spawn;
    decltype(&tarn_sandbox_last_error) last_error;
    decltype(&tarn_sandbox_last_spawn_stats) last_spawn_stats;
    decltype(&tarn_sandbox_take_log) take_log;
    decltype(&tarn_sandbox_child_pid) child_pid;
    decltype(&tarn_sandbox_child_read) child_read;
    decltype(&tarn_sandbox_child_try_wait) child_try_wait;
    decltype(&tarn_sandbox_child_free) child_free;
    decltype(&tarn_sandbox_backend) backend;
};

// The cast accepts whatever address the name yields, so the compiler cannot notice a name paired
// with the wrong member.
template <class F>
bool bind(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    if (!out) std::cerr << "tarn-launch: missing symbol " << name << "\n";
    return out != nullptr;
}

bool load(const char* path, SandboxLibrary& s) {
    // RTLD_NOW makes unresolved functions fail here, with a message from dlerror, instead of at a
    // later call. The handle is never closed, which keeps the pointers valid until the process
    // ends.
    void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::cerr << "tarn-launch: " << dlerror() << "\n";
        return false;
    }
    // The chain stops at the first symbol not found, so only that one is reported and the later
    // pointers stay null.
    return bind(lib, "tarn_sandbox_init", s.init) && bind(lib, "tarn_sandbox_spawn", s.spawn) &&
           bind(lib, "tarn_sandbox_last_error", s.last_error) &&
           bind(lib, "tarn_sandbox_last_spawn_stats", s.last_spawn_stats) &&
           bind(lib, "tarn_sandbox_take_log", s.take_log) &&
           bind(lib, "tarn_sandbox_child_pid", s.child_pid) &&
           bind(lib, "tarn_sandbox_child_read", s.child_read) &&
           bind(lib, "tarn_sandbox_child_try_wait", s.child_try_wait) &&
           bind(lib, "tarn_sandbox_child_free", s.child_free) &&
           bind(lib, "tarn_sandbox_backend", s.backend);
}

// Reads a text through the library's caller-buffer rule: length first, then the text.
std::string read_text(size_t (*reader)(char*, size_t)) {
    // The length leaves out the terminator, hence the extra byte in the second call; it lands on
    // the string's own terminator. An empty text passes a capacity of 1.
    std::string text(reader(nullptr, 0), '\0');
    reader(text.data(), text.size() + 1);
    return text;
}

// Runs on its own thread until a read returns zero or less. Flushing after each chunk shows output
// at once even when the target is a pipe or a file.
void stream_output(const SandboxLibrary& s, GameChild* child, int32_t stream, FILE* to) {
    uint8_t buf[4096];
    for (;;) {
        intptr_t n = s.child_read(child, stream, buf, sizeof buf);
        if (n <= 0) return;
        fwrite(buf, 1, static_cast<size_t>(n), to);
        fflush(to);
    }
}

void report(const SandboxLibrary& s) {
    std::cout << "spawn statistics: " << read_text(s.last_spawn_stats) << "\n";
    std::string log = read_text(s.take_log);
    std::cout << "collected log lines:" << (log.empty() ? " (none)" : "\n" + log) << "\n";
}

}  // namespace

// The exit status is about the tool, not the game: 64 for wrong usage, 1 when a step or the wait
// fails, otherwise 0 even if the game ended with another code, which is only printed.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tarn-launch LIBRARY HELPER REQUEST.json\n";
        return 64;
    }
    SandboxLibrary s{};
    if (!load(argv[1], s)) return 1;
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
        std::cerr << "tarn-launch: cannot read " << argv[3] << "\n";
        return 1;
    }
    std::stringstream request;
    request << in.rdbuf();

    if (int32_t code = s.init(argv[2]); code != TARN_SANDBOX_OK) {
        std::cerr << "tarn-launch: init failed (" << code << "): " << read_text(s.last_error)
                  << "\n";
        return 1;
    }
    std::cout << "backend: " << s.backend() << "\n";

    GameChild* child = nullptr;
    if (int32_t code = s.spawn(request.str().c_str(), &child); code != TARN_SANDBOX_OK) {
        std::cout << "spawn failed (" << code << "): " << read_text(s.last_error) << "\n";
        report(s);
        return 1;
    }
    std::cout << "game started, pid " << s.child_pid(child) << "\n--- game output ---\n"
              << std::flush;

    // Each stream has its own reader, since a game blocked on a full stream that nobody reads
    // might never exit. The threads borrow s and child, so both must outlive the joins below.
    std::thread out(stream_output, std::cref(s), child, TARN_SANDBOX_STREAM_STDOUT, stdout);
    std::thread err(stream_output, std::cref(s), child, TARN_SANDBOX_STREAM_STDERR, stderr);
    int32_t exit_code = 0;
    int32_t state = 0;
    // Zero means still running, so the loop polls every 10 ms; a negative state is a failed wait,
    // a positive one an exit.
    while ((state = s.child_try_wait(child, &exit_code)) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joining before the closing line lets the readers print what is left after the exit.
    out.join();
    err.join();
    std::cout << "--- end of game output ---\n";
    if (state < 0) {
        std::cout << "waiting failed: " << read_text(s.last_error) << "\n";
    } else {
        std::cout << "game exited with code " << exit_code << "\n";
    }
    report(s);
    // Freed last, because the reader threads use the child until they are joined.
    s.child_free(child);
    return state < 0 ? 1 : 0;
}
