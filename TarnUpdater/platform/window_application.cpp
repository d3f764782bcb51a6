/*
 * Drives the application's life on the main run loop: run() posts the launch callback and enters
 * the loop, and terminate() stops it once the delegate agrees. Windows report opening and closing,
 * and the last close may post a terminate().
 */
#include "platform/window_application.h"

#include <algorithm>

#include "platform/run_loop.h"
#include "platform/window_model.h"

namespace tarn::mac {

Application& Application::shared() {
    static Application application;
    return application;
}

void Application::run() {
    // Posted rather than called, so the callback already runs inside the loop.
    RunLoop::main().post([this] {
        if (delegate_ != nullptr) delegate_->applicationDidFinishLaunching();
    });
    RunLoop::main().run();
}

void Application::terminate() {
    if (terminating_) return;
    TerminateReply reply =
        delegate_ != nullptr ? delegate_->applicationShouldTerminate() : TerminateReply::now;
    // Runs before the cancel test, so the observer hears refusals too.
    if (terminateObserver_) terminateObserver_(reply);
    if (reply == TerminateReply::cancel) return;
    // Set only after consent: a cancelled request can be repeated, an accepted one runs once.
    terminating_ = true;
    if (delegate_ != nullptr) delegate_->applicationWillTerminate();
    RunLoop::main().stop();
}

void Application::windowDidOpen(Window* window) {
    if (std::find(openWindows_.begin(), openWindows_.end(), window) == openWindows_.end()) {
        openWindows_.push_back(window);
    }
}

void Application::windowDidClose(Window* window) {
    std::erase(openWindows_, window);
    if (!openWindows_.empty() || delegate_ == nullptr) return;
    if (delegate_->applicationShouldTerminateAfterLastWindowClosed()) {
        // AppKit asks for termination after the close has finished.
        RunLoop::main().post([this] { terminate(); });
    }
}

}  // namespace tarn::mac
