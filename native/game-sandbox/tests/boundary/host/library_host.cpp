// A host for the boundary tests that need a process of their own: it loads a fresh
// libtarn_game_sandbox, runs one scenario through the exported functions and prints what it saw,
// one line per call. It links none of the library. Its own pthread_create can be made to fail, as
// the user's process limit makes it fail, its own kill records which pids the library signals, and
// it can unload the library and go on running.
//
// Usage: library_host <library> <scenario> [linger ms] [stand-in java]

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/library_functions.h"

namespace {

std::atomic<bool> threads_fail{false};

constexpr size_t kKillRecords = 256;
std::array<std::atomic<pid_t>, kKillRecords> killed_pids;
std::atomic<size_t> kills_sent{0};

}  // namespace

// Every signal the library sends with kill comes through here and is recorded.
extern "C" __attribute__((visibility("default"))) int kill(pid_t pid, int sig) noexcept {
    const size_t slot = kills_sent.fetch_add(1);
    if (slot < kKillRecords) killed_pids[slot] = pid;
    return static_cast<int>(::syscall(SYS_kill, pid, sig));
}

// Every thread the library starts comes through here (the executable's definition comes first).
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attr,
                                                                     void* (*start)(void*),
                                                                     void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (threads_fail.load()) return EAGAIN;
    return real(thread, attr, start, arg);
}

namespace {

void* library = nullptr;
norrow::testing::GameSandboxFunctions game_sandbox;
norrow::testing::EngineFunctions engine;

using norrow::testing::caller_buffer_text;

std::string launcher_error() { return caller_buffer_text(game_sandbox.last_error); }

std::string engine_error() {
    const uint8_t* ptr = nullptr;
    size_t len = 0;
    engine.get_last_error(&ptr, &len);
    return ptr ? std::string(reinterpret_cast<const char*>(ptr), len) : "(none)";
}

CountedString counted(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A prepared command for the engine's functions (the preparation copies every string).
SandboxCommandHandle* prepare(const std::string& program, const std::vector<std::string>& args) {
    const std::string name = "library-host";
    std::vector<CountedString> counted_args;
    for (const auto& arg : args) counted_args.push_back(counted(arg));
    CommandDescription description{};
    description.executable = counted(program);
    description.args = {counted_args.data(), counted_args.size()};
    description.child_stdin = NORROW_SANDBOX_STDIO_NULL;
    description.child_stdout = NORROW_SANDBOX_STDIO_NULL;
    description.child_stderr = NORROW_SANDBOX_STDIO_NULL;
    description.app_container_name = counted(name);
    description.app_container_description = counted(name);
    SandboxCommandHandle* command = nullptr;
    if (!engine.prepare_command(&command, description)) {
        std::printf("prepare failed: %s\n", engine_error().c_str());
        std::exit(2);
    }
    return command;
}

// A game instance the launcher's builder accepts; removed at the end of the scenario.
struct GameFolders {
    GameFolders() {
        char pattern[] = "/tmp/tarn-library-host-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::exit(2);
        root = pattern;
        for (const char* dir : {"instance", "jre", "natives", "assets"})
            std::filesystem::create_directory(root / dir);
    }
    ~GameFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string request(const std::string& executable) const {
        auto dir = [&](const char* name) { return (root / name).string(); };
        return "{\"executable\":\"" + executable + "\",\"args\":[],\"instancePath\":\"" +
               dir("instance") + "\",\"jrePath\":\"" + dir("jre") + "\",\"nativesPath\":\"" +
               dir("natives") + "\",\"assetsPath\":\"" + dir("assets") +
               "\",\"allowNetwork\":false,\"appContainerName\":\"library-host\","
               "\"appContainerDescription\":\"library-host\"}";
    }
    std::filesystem::path root;
};

// tarn_sandbox_init, tarn_sandbox_spawn and tarn_sandbox_child_kill, each printed with its result.
void launcher_calls(const GameFolders& game, bool init_first) {
    auto init = [] {
        int32_t code = game_sandbox.init("/opt/tarn/helper");
        std::printf("init %d: %s\n", code, launcher_error().c_str());
    };
    if (init_first) init();
    GameChild* child = reinterpret_cast<GameChild*>(&child);
    int32_t code = game_sandbox.spawn(game.request("/bin/true").c_str(), &child);
    std::printf("spawn %d, child %s: %s\n", code, child ? "set" : "null", launcher_error().c_str());
    std::printf("stats %s\n", caller_buffer_text(game_sandbox.last_spawn_stats).c_str());
    if (!init_first) init();
    // No spawn can succeed without the runtime, so there is no real child to kill: the runtime is
    // checked before the child is touched, and this zeroed block is never looked at.
    alignas(64) static unsigned char no_child[4096];
    bool killed = game_sandbox.child_kill(reinterpret_cast<GameChild*>(no_child));
    std::printf("kill %d: %s\n", killed, launcher_error().c_str());
}

// The shared runtime cannot start its worker; the failure is kept for every later call.
int launcher_without_threads(bool init_first) {
    GameFolders game;
    threads_fail = true;
    launcher_calls(game, init_first);
    threads_fail = false;
    std::printf("threads work again\n");
    launcher_calls(game, true);
    return 0;
}

void wait_engine_child(ChildHandle* child) {
    ChildExitStatus status{};
    bool waited = engine.child_wait(child, &status);
    std::printf("wait %d, exited %d code %d: %s\n", waited, status.exited, status.code,
                engine_error().c_str());
}

void spawn_engine_child(EnvHandle* env, const char* name) {
    SandboxCommandHandle* command = prepare("/bin/true", {});
    ChildHandle* child = nullptr;
    bool spawned = engine.spawn(env, &command, &child);
    std::printf("%s spawn %d: %s\n", name, spawned, engine_error().c_str());
    if (!child) return;
    wait_engine_child(child);
    engine.child_free(child);
}

// The engine's environments need no thread of their own; what needs one reports that it could not
// start it, and works once threads can be made again.
int engine_without_threads() {
    threads_fail = true;
    EnvHandle* platform = nullptr;
    bool made = engine.create_env(&platform);
    std::printf("create_env %d: %s\n", made, engine_error().c_str());
    EnvHandle* plain = nullptr;
    made = engine.create_noop_env(&plain);
    std::printf("create_noop_env %d: %s\n", made, engine_error().c_str());
    spawn_engine_child(platform, "platform");

    SandboxCommandHandle* command = prepare("/bin/true", {});
    ChildHandle* child = nullptr;
    bool spawned = engine.spawn(plain, &command, &child);
    std::printf("no-sandbox spawn %d: %s\n", spawned, engine_error().c_str());
    wait_engine_child(child);

    threads_fail = false;
    std::printf("threads work again\n");
    wait_engine_child(child);
    engine.child_free(child);
    spawn_engine_child(platform, "platform");
    engine.env_free(platform);
    engine.env_free(plain);
    return 0;
}

// How many times the library has signalled `pid`.
size_t signals_to(pid_t pid) {
    size_t count = 0;
    const size_t sent = std::min(kills_sent.load(), kKillRecords);
    for (size_t i = 0; i < sent; ++i) count += killed_pids[i] == pid ? 1 : 0;
    return count;
}

// The ids of this process's threads that carry `name`, as the kernel keeps the names.
std::set<std::string> threads_named(const std::string& name) {
    std::set<std::string> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) ids.insert(task.path().filename());
    }
    return ids;
}

// Polls `done` every millisecond for at most five seconds.
bool within_seconds(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        usleep(1000);
    }
    return true;
}

ChildHandle* spawn_sleeper(EnvHandle* env) {
    SandboxCommandHandle* command = prepare("/bin/sleep", {"60"});
    ChildHandle* child = nullptr;
    if (!engine.spawn(env, &command, &child)) {
        std::printf("spawn failed: %s\n", engine_error().c_str());
        std::exit(2);
    }
    return child;
}

uint32_t engine_child_id(ChildHandle* child) {
    uint32_t id = UINT32_MAX;
    engine.child_id(child, &id);
    return id;
}

std::string describe(const ChildExitStatus& s) {
    return "exited " + std::to_string(s.exited) + " success " + std::to_string(s.success) +
           " has_code " + std::to_string(s.has_code) + " code " + std::to_string(s.code);
}

using EnvMaker = bool (*)(EnvHandle**);
struct EngineEnv {
    const char* name;
    EnvMaker make;
};
std::vector<EngineEnv> engine_envs() {
    return {{"platform", engine.create_env}, {"no-sandbox", engine.create_noop_env}};
}

// Child A is waited for on a host thread of its own, and its wait holds a pool thread; then no
// thread can be started. A kill of child B is sent at once, and a wait for B fails at once.
int kill_beside_a_blocked_wait() {
    std::vector<EnvHandle*> envs;
    for (const EngineEnv& kind : engine_envs()) {
        EnvHandle* env = nullptr;
        if (!kind.make(&env)) return 2;
        envs.push_back(env);
        ChildHandle* a = spawn_sleeper(env);
        ChildHandle* b = spawn_sleeper(env);
        const pid_t a_pid = static_cast<pid_t>(engine_child_id(a));

        const std::set<std::string> idle_before = threads_named("norrow-blocking");
        ChildExitStatus a_status{};
        bool a_waited = false;
        std::thread waiter([&] { a_waited = engine.child_wait(a, &a_status); });
        bool waiting = within_seconds([&] {
            for (const auto& id : threads_named("norrow-blocking"))
                if (!idle_before.count(id)) return true;
            return false;
        });
        std::printf("%s: wait for A on a pool thread %d\n", kind.name, waiting);

        threads_fail = true;
        bool killed = engine.child_kill(b);
        std::printf("%s: kill B %d: %s\n", kind.name, killed, engine_error().c_str());
        ChildExitStatus b_status{};
        bool ended =
            within_seconds([&] { return engine.child_try_wait(b, &b_status) && b_status.exited; });
        std::printf("%s: B ended %d, %s\n", kind.name, ended, describe(b_status).c_str());
        ChildHandle* c = spawn_sleeper(env);
        ChildExitStatus c_status{};
        bool c_waited = engine.child_wait(c, &c_status);
        std::printf("%s: wait C %d: %s\n", kind.name, c_waited, engine_error().c_str());
        threads_fail = false;

        // Calls on A must not overlap its wait, so the host ends it itself.
        ::syscall(SYS_kill, a_pid, SIGKILL);
        killed = engine.child_kill(c);
        std::printf("%s: kill C %d: %s\n", kind.name, killed, engine_error().c_str());
        waiter.join();
        std::printf("%s: wait A %d, %s\n", kind.name, a_waited, describe(a_status).c_str());
        for (ChildHandle* child : {a, b, c}) engine.child_free(child);
    }
    for (EnvHandle* env : envs) engine.env_free(env);
    return 0;
}

// The launcher's kill needs no thread either.
int launcher_kill_without_threads(const std::string& java) {
    GameFolders game;
    std::string request = game.request(java);
    request.insert(request.size() - 1, ",\"environment\":{\"TARN_DEMO_HANG\":\"1\"}");
    if (game_sandbox.init("/opt/tarn/helper") != TARN_SANDBOX_OK) return 2;
    GameChild* child = nullptr;
    if (game_sandbox.spawn(request.c_str(), &child) != TARN_SANDBOX_OK) return 2;
    threads_fail = true;
    bool killed = game_sandbox.child_kill(child);
    std::printf("kill %d: %s\n", killed, launcher_error().c_str());
    int32_t code = 0;
    int32_t polled = 0;
    within_seconds([&] { return (polled = game_sandbox.child_try_wait(child, &code)) != 0; });
    std::printf("try_wait %d, code %d\n", polled, code);
    threads_fail = false;
    if (polled == 0)
        ::syscall(SYS_kill, game_sandbox.child_pid(child), SIGKILL);  // not left behind
    game_sandbox.child_free(child);
    return 0;
}

// The host ignores SIGCHLD, so the system reaps every child itself. A child is killed while it
// runs; once a check has found it gone, nothing signals its pid again.
int ignored_sigchld(const std::string& java) {
    ::signal(SIGCHLD, SIG_IGN);
    {
        GameFolders game;
        std::string request = game.request(java);
        request.insert(request.size() - 1, ",\"environment\":{\"TARN_DEMO_HANG\":\"1\"}");
        if (game_sandbox.init("/opt/tarn/helper") != TARN_SANDBOX_OK) return 2;
        GameChild* child = nullptr;
        if (game_sandbox.spawn(request.c_str(), &child) != TARN_SANDBOX_OK) {
            std::printf("spawn failed: %s\n", launcher_error().c_str());
            return 2;
        }
        const pid_t pid = game_sandbox.child_pid(child);
        std::printf("launcher: try_wait %d\n", game_sandbox.child_try_wait(child, nullptr));
        auto kill_game = [&] {
            bool killed = game_sandbox.child_kill(child);
            std::printf("launcher: kill %d, signals to the pid %zu\n", killed, signals_to(pid));
        };
        kill_game();
        int32_t polled = 0;
        within_seconds([&] { return (polled = game_sandbox.child_try_wait(child, nullptr)) != 0; });
        std::printf("launcher: try_wait %d: %s\n", polled, launcher_error().c_str());
        polled = game_sandbox.child_try_wait(child, nullptr);
        std::printf("launcher: try_wait %d: %s\n", polled, launcher_error().c_str());
        kill_game();
        game_sandbox.child_free(child);
    }
    for (const EngineEnv& kind : engine_envs()) {
        EnvHandle* env = nullptr;
        if (!kind.make(&env)) return 2;
        ChildHandle* child = spawn_sleeper(env);
        const pid_t pid = static_cast<pid_t>(engine_child_id(child));
        ChildExitStatus status{};
        bool ok = engine.child_try_wait(child, &status);
        std::printf("%s: try_wait %d, %s\n", kind.name, ok, describe(status).c_str());
        auto kill_child = [&] {
            bool killed = engine.child_kill(child);
            std::printf("%s: kill %d, signals to the pid %zu: %s\n", kind.name, killed,
                        signals_to(pid), engine_error().c_str());
        };
        kill_child();
        within_seconds([&] { return !(ok = engine.child_try_wait(child, &status)); });
        std::printf("%s: try_wait %d: %s\n", kind.name, ok, engine_error().c_str());
        ok = engine.child_try_wait(child, &status);
        std::printf("%s: try_wait %d: %s\n", kind.name, ok, engine_error().c_str());
        ok = engine.child_wait(child, &status);
        std::printf("%s: wait %d: %s\n", kind.name, ok, engine_error().c_str());
        std::printf("%s: id %u\n", kind.name, engine_child_id(child));
        kill_child();
        engine.child_free(child);
        engine.env_free(env);
    }
    return 0;
}

// A child without sandbox released while it runs (its reaper waits on), or after a wait (the pool
// thread that waited stays idle); then every handle is freed and the library unloaded.
int unload_after_engine_child(bool wait_first, unsigned linger_ms) {
    EnvHandle* env = nullptr;
    if (!engine.create_noop_env(&env)) return 2;
    SandboxCommandHandle* command = prepare("/bin/sleep", {wait_first ? "0" : "0.2"});
    ChildHandle* child = nullptr;
    if (!engine.spawn(env, &command, &child)) return 2;
    if (wait_first) wait_engine_child(child);
    engine.child_free(child);
    engine.env_free(env);
    std::printf("dlclose %d\n", dlclose(library));
    usleep(linger_ms * 1000);
    std::printf("still running after %u ms\n", linger_ms);
    return 0;
}

// The launcher's road: a game killed, then the unload, with the shared runtime's worker and the
// spawner thread, which never leave.
int unload_after_killed_game(unsigned linger_ms, const std::string& java) {
    if (game_sandbox.init("/opt/tarn/helper") != TARN_SANDBOX_OK) return 2;
    GameChild* child = nullptr;
    {
        GameFolders game;  // gone before the unload, so a host that crashes leaves nothing behind
        std::string request = game.request(java);
        request.insert(request.size() - 1, ",\"environment\":{\"TARN_DEMO_HANG\":\"1\"}");
        if (game_sandbox.spawn(request.c_str(), &child) != TARN_SANDBOX_OK) {
            std::printf("spawn failed: %s\n", launcher_error().c_str());
            return 2;
        }
        std::printf("kill %d\n", game_sandbox.child_kill(child));
        int32_t code = 0;
        while (game_sandbox.child_try_wait(child, &code) == 0) usleep(1000);
        std::printf("game ended %d\n", code);
        game_sandbox.child_free(child);
    }
    std::printf("dlclose %d\n", dlclose(library));
    usleep(linger_ms * 1000);
    std::printf("still running after %u ms\n", linger_ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: library_host <library> <scenario> [linger ms] [stand-in java]\n");
        return 64;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::printf("dlopen: %s\n", dlerror());
        return 2;
    }
    std::optional<std::string> missing = norrow::testing::bind_functions(library, game_sandbox);
    if (!missing) missing = norrow::testing::bind_functions(library, engine);
    if (missing) {
        std::printf("missing symbol %s\n", missing->c_str());
        return 2;
    }
    const std::string scenario = argv[2];
    const unsigned linger_ms = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (scenario == "launcher-without-threads") return launcher_without_threads(true);
    if (scenario == "spawn-without-threads") return launcher_without_threads(false);
    if (scenario == "engine-without-threads") return engine_without_threads();
    if (scenario == "unload-running-child") return unload_after_engine_child(false, linger_ms);
    if (scenario == "unload-waited-child") return unload_after_engine_child(true, linger_ms);
    if (scenario == "kill-beside-a-blocked-wait") return kill_beside_a_blocked_wait();
    if (scenario == "unload-after-killed-game" && argc > 4)
        return unload_after_killed_game(linger_ms, argv[4]);
    if (scenario == "launcher-kill-without-threads" && argc > 4)
        return launcher_kill_without_threads(argv[4]);
    if (scenario == "ignored-sigchld" && argc > 4) return ignored_sigchld(argv[4]);
    std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    return 64;
}
