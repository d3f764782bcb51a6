/*
 * Lets the window tests drive a program from outside, with temporary folders, child processes
 * whose output goes to files, and a Unix socket that brings in JSON events, one per line, and
 * takes out commands. A test creates the listener, starts the process with the socket path in its
 * environment, and calls accept() before it reads or sends. Events pass through next(), which
 * records them in the history; the other waiting calls loop over it and so use events up.
 * Displayed texts are mapped back to their keys, so expectations do not depend on wording. Timed
 * calls report a timeout through their return value.
 */
#include "tests/window/support/window_support.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tarn::window_test {
namespace {

// An empty TMPDIR counts as unset.
std::string temporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

// mkdtemp replaces the six X in place, so the pattern must be a writable string and afterwards
// holds the real name. canonical() then resolves symbolic links in the temporary root.
TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (fs::path(temporaryRoot()) / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = fs::canonical(pattern);
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty string, so callers that must tell missing from empty
// have to check existence first, as resultFile() does.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates missing parent folders and replaces earlier content.
void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("writing " + file.string());
}

// Parsed on the first call and kept for the rest of the run. Only entries with the updater's
// prefix are taken, and the prefix is cut off: "desktop.macUpdater.retry" is stored as "retry".
const std::map<std::string, std::string>& localizedTexts() {
    static const std::map<std::string, std::string> texts = [] {
        std::map<std::string, std::string> map;
        std::string bytes =
            readFile(fs::path(TARN_UPDATER_RESOURCES) / "en.lproj/Localizable.strings");
        plist_t root = nullptr;
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
        if (root == nullptr) throw std::runtime_error("Localizable.strings does not parse");
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(root, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(root, it, &key, &value);
            // A null key marks the end of the dictionary.
            if (key == nullptr) break;
            char* text = nullptr;
            plist_get_string_val(value, &text);
            std::string name = key;
            const std::string prefix = "desktop.macUpdater.";
            // text stays null when the value is not a string; such entries are skipped.
            if (name.starts_with(prefix) && text != nullptr) {
                map[name.substr(prefix.size())] = text;
            }
            // The key and the text are copies this code must free. The value still belongs to root
            // and goes with plist_free.
            free(key);
            free(text);
        }
        free(it);
        plist_free(root);
        return map;
    }();
    return texts;
}

// An unknown key throws std::out_of_range, so a misspelt key fails the test instead of comparing
// with an empty text.
std::string textOf(const std::string& key) { return localizedTexts().at(key); }

// Searches in key order, so the first key wins if two share a text. An unknown text comes back
// with "?" in front, which makes a failed comparison show the text itself.
std::string keyOfText(const std::string& text) {
    for (const auto& [key, value] : localizedTexts()) {
        if (value == text) return key;
    }
    return "?" + text;
}

Process::Process(const fs::path& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment,
                 const fs::path& outputFolder, const std::string& name)
    : stdoutPath_(outputFolder / (name + ".out")), stderrPath_(outputFolder / (name + ".err")) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable = *entry;
        std::string key = variable.substr(0, variable.find('='));
        // Inherited variables that the caller sets are left out. Otherwise the child would get two
        // entries of the same name and could find the inherited one first.
        if (environment.count(key) == 0) env.push_back(variable);
    }
    for (const auto& [key, value] : environment) env.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only after env has stopped growing, since a reallocation would move the
    // strings; args is handled the same way. Both vectors must live until posix_spawn returns.
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string path = program.string();
    std::vector<std::string> args{path};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    int failed = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. The throw comes before the
    // reaper thread starts, so there is no thread left to join.
    if (failed != 0) {
        throw std::runtime_error("starting " + path + ": " + std::strerror(failed));
    }
    // This thread alone collects the child, so waitpid is called in one place and the other
    // methods just read status_. A negative status_ means the process is still running.
    reaper_ = std::thread([this] {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by signal becomes 128 plus the signal number, so SIGKILL gives 128 + 9 = 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
}

// A child still running is killed first; otherwise the join would block until it ended by itself.
Process::~Process() {
    if (status_ < 0) ::kill(pid_, SIGKILL);
    reaper_.join();
}

// Checks before it looks at the clock, so a timeout of zero is a plain query. The status is kept,
// and later calls return it again.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (status_ < 0) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
    return status_.load();
}

// Does nothing once a status is recorded, because the system may give the process id to another
// process after the child is reaped.
void Process::kill(int signal) {
    if (status_ < 0) ::kill(pid_, signal);
}

// Reads the whole output again on each round and compares complete lines, so "ready" does not
// match "ready now". With a timeout of zero it returns false without reading.
bool Process::waitForOutputLine(const std::string& line, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream lines(output());
        for (std::string got; std::getline(lines, got);) {
            if (got == line) return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The socket is already listening when the constructor returns, so a process started afterwards
// can connect before accept() is called.
ControlListener::ControlListener(const fs::path& socketPath) : socketPath_(socketPath) {
    listening_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socketPath.string();
    // The path must be shorter than the field to leave room for the ending zero, which the strcpy
    // below relies on.
    if (listening_ < 0 || path.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("control socket " + path);
    }
    std::strcpy(address.sun_path, path.c_str());
    if (bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listening_, 1) != 0) {
        throw std::runtime_error("binding control socket " + path + ": " + std::strerror(errno));
    }
}

ControlListener::~ControlListener() {
    if (connection_ >= 0) close(connection_);
    if (listening_ >= 0) close(listening_);
    std::error_code ignored;
    fs::remove(socketPath_, ignored);
}

bool ControlListener::accept(std::chrono::milliseconds timeout) {
    pollfd ready{listening_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return false;
    connection_ = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

// Returns the next event in order of arrival, or nothing on timeout, after the end of the
// connection, or before accept(). Bytes after the last newline stay in pending_ until the rest of
// the line arrives.
std::optional<json> ControlListener::next(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered lines come before the checks for end and time, so events that arrived just
        // before the connection closed are still delivered, even with a timeout of zero.
        if (size_t end = pending_.find('\n'); end != std::string::npos) {
            json event = json::parse(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            history_.push_back(event);
            return event;
        }
        if (ended_ || connection_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd ready{connection_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline check decides
        // whether to give up.
        if (poll(&ready, 1, static_cast<int>(left.count())) != 1) continue;
        char buffer[4096];
        ssize_t got = read(connection_, buffer, sizeof(buffer));
        // Zero means the other side has closed and a negative value means an error; both count as
        // the end.
        if (got <= 0) {
            ended_ = true;
        } else {
            pending_.append(buffer, static_cast<size_t>(got));
        }
    }
}

// Events that do not match are used up and remain only in the history, so a later call cannot wait
// for something this one has passed. The timeout covers the whole search, not each event.
std::optional<json> ControlListener::waitFor(const std::function<bool(const json&)>& predicate,
                                             std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A negative remainder becomes zero, so lines already buffered are still examined after
        // the deadline.
        std::optional<json> event = next(std::max(left, std::chrono::milliseconds(0)));
        if (!event) return std::nullopt;
        if (predicate(*event)) return event;
    }
}

std::optional<json> ControlListener::waitForStatus(const std::string& key,
                                                   std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const json& event) {
            return event.value("event", "") == "state" &&
                   keyOfText(event.value("status", "")) == key;
        },
        timeout);
}

// Reads and records remaining events until the connection ends. An empty result from next() may
// also mean a timeout, so ended_ decides between success and another round.
bool ControlListener::waitForEnd(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (next(std::max(left, std::chrono::milliseconds(0)))) continue;
        if (ended_) return true;
        if (left.count() <= 0) return false;
    }
}

void ControlListener::send(const std::string& command) {
    std::string line = command + "\n";
    // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE that would end
    // the test program. A partial send counts as a failure too.
    if (::send(connection_, line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("sending " + command);
    }
}

// Merges neighbouring repeats but keeps returns: preparing, preparing, installing, preparing gives
// preparing, installing, preparing. It covers events already read and does not wait for more.
std::vector<std::string> ControlListener::statusKeys() const {
    std::vector<std::string> keys;
    for (const json& event : history_) {
        if (event.value("event", "") != "state") continue;
        std::string key = keyOfText(event.value("status", ""));
        if (keys.empty() || keys.back() != key) keys.push_back(key);
    }
    return keys;
}

// Absent fields are read as empty strings, so an incomplete event shows up as a mismatch in the
// comparison instead of an exception.
WindowState windowState(const json& event) {
    return WindowState{keyOfText(event.value("status", "")),
                       event.value("progress", ""),
                       event.value("retry", ""),
                       keyOfText(event.value("retryTitle", "")),
                       event.value("open", ""),
                       keyOfText(event.value("openTitle", "")),
                       event.value("close", "")};
}

std::ostream& operator<<(std::ostream& out, const WindowState& state) {
    return out << "{status " << state.status << ", progress " << state.progress << ", retry "
               << state.retry << " (" << state.retryTitle << "), open " << state.open << " ("
               << state.openTitle << "), close " << state.close << "}";
}

fs::path updaterExecutable(const fs::path& bundle) { return bundle / "Contents/MacOS/TarnUpdater"; }

// The marker keeps a missing result file apart from an existing but empty one.
std::string resultFile(const fs::path& staging) {
    fs::path file = staging / "mac-updater-result.txt";
    return fs::exists(file) ? readFile(file) : "<none>";
}

}  // namespace tarn::window_test
