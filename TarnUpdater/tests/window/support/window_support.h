// Test support for window mode: temporary folders, processes, and the control-channel listener
// through which a test watches the updater's window and acts as its user.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarn::window_test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A fresh folder in the temporary folder, removed with everything in it at the end.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix = "tarn-window-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string readFile(const fs::path& file);
void writeFile(const fs::path& file, const std::string& content);

// The English texts of the updater's keys (without the "desktop.macUpdater." prefix).
const std::map<std::string, std::string>& localizedTexts();
std::string textOf(const std::string& key);
// The key whose text this is, or "?" followed by the text when none has it.
std::string keyOfText(const std::string& text);

// A child process with its standard output and error in files. A thread of its own reaps it the
// moment it ends, as the launcher's parent would, so an ended child never lingers as a zombie.
class Process {
  public:
    Process(const fs::path& program, const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& environment, const fs::path& outputFolder,
            const std::string& name);
    ~Process();  // kills and reaps a process still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status (or 128 + signal), or none when it did not end within timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill(int signal);
    std::string output() const { return readFile(stdoutPath_); }
    std::string errors() const { return readFile(stderrPath_); }
    // Waits until the standard output holds line.
    bool waitForOutputLine(const std::string& line, std::chrono::milliseconds timeout) const;

  private:
    pid_t pid_ = -1;
    std::atomic<int> status_ = -1;
    std::thread reaper_;
    fs::path stdoutPath_;
    fs::path stderrPath_;
};

// The listening end of the updater's control channel.
class ControlListener {
  public:
    explicit ControlListener(const fs::path& socketPath);
    ~ControlListener();
    ControlListener(const ControlListener&) = delete;
    ControlListener& operator=(const ControlListener&) = delete;

    const fs::path& socketPath() const { return socketPath_; }
    // Accepts the updater's connection.
    bool accept(std::chrono::milliseconds timeout);
    // The next event, or none when none came within timeout or the updater closed the channel.
    std::optional<json> next(std::chrono::milliseconds timeout);
    // Reads events until one satisfies predicate; none on timeout or end of the channel.
    std::optional<json> waitFor(const std::function<bool(const json&)>& predicate,
                                std::chrono::milliseconds timeout);
    // Reads state events until the status shows key; none on timeout or end.
    std::optional<json> waitForStatus(const std::string& key, std::chrono::milliseconds timeout);
    // True once the updater has closed the channel (it terminated).
    bool waitForEnd(std::chrono::milliseconds timeout);
    void send(const std::string& command);

    // Every event read so far, in order.
    const std::vector<json>& history() const { return history_; }
    // The status keys of the state events read so far, each change once.
    std::vector<std::string> statusKeys() const;

  private:
    fs::path socketPath_;
    int listening_ = -1;
    int connection_ = -1;
    std::string pending_;
    bool ended_ = false;
    std::vector<json> history_;
};

// What the control channel shows of one window state, keys in place of the texts.
struct WindowState {
    std::string status;  // key
    std::string progress;
    std::string retry;
    std::string retryTitle;  // key
    std::string open;
    std::string openTitle;  // key
    std::string close;
    bool operator==(const WindowState&) const = default;
};
WindowState windowState(const json& event);
std::ostream& operator<<(std::ostream& out, const WindowState& state);

// The updater executable inside a bundle.
fs::path updaterExecutable(const fs::path& bundle);
// The result file of a staging folder, or "<none>" when there is none.
std::string resultFile(const fs::path& staging);

}  // namespace tarn::window_test
