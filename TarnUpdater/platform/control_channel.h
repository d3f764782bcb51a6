// A control channel for tests: reports the window's state and lets a test act as the user.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window_application.h"
#include "platform/window_model.h"

namespace tarn::mac {

// The environment variable that names the test's listening Unix socket.
inline constexpr const char* controlChannelVariable = "TARN_UPDATER_CONTROL";

// Stands in for the person at the screen, for process-level tests only: when the environment
// names a Unix stream socket, the application connects to it and writes one JSON object per line:
//   {"event":"state", ...}      after every main-loop block that changed what the window shows:
//                               "window" (shown/closed), "close" (enabled/disabled), and per
//                               identified view: label text, progress animating/still, button
//                               shown/hidden with "<id>Title"
//   {"event":"terminate","reply":"cancel"|"now"}  for every request to quit
//   {"event":"press","button":ID,"clicked":BOOL}  {"event":"close","closed":BOOL}
//   {"event":"layout", ...}      the window's layout data, when asked
// It reads commands, one per line: "press <id>", "close", "quit", "layout", and "state" (the
// current state, sent even when unchanged); each runs on the main loop like a user event. Without
// the variable, or when the socket cannot be reached, nothing is connected and the application runs
// as it would for a user.
class ControlChannel {
  public:
    static std::unique_ptr<ControlChannel> connectFromEnvironment(Window& window);
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Sends the window's state if it differs from the last one sent; main thread only.
    void reportStateIfChanged();
    // Sends the answer to a request to quit; main thread only.
    void reportTerminate(TerminateReply reply);

  private:
    ControlChannel(int socket, Window& window);
    void readCommands();
    void runCommand(const std::string& command);
    void send(const std::string& line);

    int socket_;
    Window& window_;
    std::string lastState_;
    std::mutex writeMutex_;
    std::thread reader_;
};

// The window's visible state as one JSON object (without the "event" member).
std::string windowStateJson(Window& window);
// The window's layout data as one JSON object (without the "event" member).
std::string windowLayoutJson(Window& window);

}  // namespace tarn::mac
