// The shared application object: its delegate, its windows and its termination.
#pragma once

#include <functional>
#include <vector>

namespace tarn::mac {

class Window;

enum class ActivationPolicy { regular, accessory, prohibited };
enum class TerminateReply { cancel, now };

// The delegate callbacks the updater answers (NSApplicationDelegate).
class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::now; }
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
};

// Stand-in for NSApplication: runs the delegate's launch callback and every later block on the
// main run loop, asks the delegate before terminating, and terminates after the last window
// closed when the delegate agrees. It ends run() instead of calling exit(); the Dock, menus,
// activation across applications and real user events are left out.
class Application {
  public:
    static Application& shared();

    void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }
    ActivationPolicy activationPolicy() const { return policy_; }
    void setDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
    void activateIgnoringOtherApps() { active_ = true; }
    bool active() const { return active_; }

    // Calls applicationDidFinishLaunching, then runs the main loop until the application
    // terminates.
    void run();
    // A request to quit: asks the delegate and, when it agrees, tells it the application will
    // terminate and ends run().
    void terminate();

    // Told by windows as they open and close.
    void windowDidOpen(Window* window);
    void windowDidClose(Window* window);

    // Observer of every answer to a request to quit (for the test control channel).
    void setTerminateObserver(std::function<void(TerminateReply)> observer) {
        terminateObserver_ = std::move(observer);
    }

  private:
    ApplicationDelegate* delegate_ = nullptr;
    ActivationPolicy policy_ = ActivationPolicy::prohibited;
    bool active_ = false;
    bool terminating_ = false;
    std::vector<Window*> openWindows_;
    std::function<void(TerminateReply)> terminateObserver_;
};

}  // namespace tarn::mac
