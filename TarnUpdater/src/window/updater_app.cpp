/*
 * Shows the updater window, checks the arguments, starts the install job and then reopens the
 * launcher. runUpdaterApplication makes an Updater the application's delegate; once launched, it
 * builds the window and either starts the job or shows a preview. The job runs on a serial queue
 * and reports back through blocks on the main thread, which end in fail, installDone or
 * quitAfterInstallerFallback. While busy_ is set the application refuses to quit, so it has to be
 * cleared before terminate is called. On termination the updater deletes its own temporary copy if
 * the folder around it has the expected name, place and content.
 */
#include "src/window/updater_app.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <regex>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"
#include "platform/control_channel.h"
#include "platform/dispatch.h"
#include "platform/main_bundle.h"
#include "platform/renderer.h"
#include "platform/run_loop.h"
#include "platform/system_log.h"
#include "platform/user_environment.h"
#include "platform/window_application.h"
#include "platform/window_model.h"
#include "platform/workspace.h"
#include "src/core/diagnostic.h"
#include "src/core/result_file.h"
#include "src/identity/identity.h"
#include "src/identity/versions.h"
#include "src/window/install_job.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view windowTitle = "Tarn Updater";
constexpr std::string_view iconResource = "AppIcon.png";
constexpr std::string_view temporaryCopyPrefix = "tarn-updater-";
constexpr std::string_view updaterBundleName = "Tarn Updater.app";
constexpr std::chrono::milliseconds snapshotDelay{500};

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Looks at the text only, not at the disk, and is case-sensitive: "/Applications/Tarn.app" passes,
// "Tarn.app" and "/Applications/Tarn.APP" do not.
bool isAppPath(std::string_view path) { return path.starts_with("/") && path.ends_with(".app"); }

// A decimal 32-bit integer with an optional sign and nothing else, greater than 1.
std::optional<pid_t> launcherProcessId(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    // std::from_chars accepts a minus but no plus, so the sign is taken off by hand and applied
    // again after parsing. "+512" gives 512, while a lone "+" leaves no digits and is refused.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t magnitude = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // Too many digits for 64 bits fail here; the range check below then cuts the value down to 32
    // bits.
    if (failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    std::int64_t value = negative ? -magnitude : magnitude;
    // Values of 1 and below must not reach kill: 0 and negative numbers address process groups
    // there instead of one process, and 1 is the system's first process.
    if (value < INT32_MIN || value > INT32_MAX || value <= 1) return std::nullopt;
    return static_cast<pid_t>(value);
}

// The checks of start, in their order; the launcher's process id when they all pass.
std::optional<pid_t> checkedLauncherProcessId(const std::vector<std::string>& args,
                                              bool imageMode) {
    static const std::regex sha256Digits("^[a-f0-9]{64}$");
    // Both modes take five arguments. Index 2 is the launcher's process id, 3 the application to
    // reopen when nothing was installed, and 4 the version. Index 0 and 1 are the package path and
    // its SHA-256 digits, or "--app-image" and the path of the image's app.
    if (args.size() != 5) return std::nullopt;
    if (imageMode) {
        if (!isAppPath(args[1]) || !packagedVersion(args[4])) return std::nullopt;
    } else {
        // The extension is compared without regard to case, so "/tmp/a.PKG" passes, but the digest
        // must be in lower case.
        if (!args[0].starts_with("/") || !lowerCase(args[0]).ends_with(".pkg") ||
            !std::regex_search(args[1], sha256Digits) || !packagedVersion(args[4])) {
            return std::nullopt;
        }
    }
    std::optional<pid_t> pid = launcherProcessId(args[2]);
    // An installed application at a canonical location is required in both modes, so installImage
    // can expect to find one when it asks again.
    if (!pid || !isAppPath(args[3]) || !canonicalInstalledApp()) return std::nullopt;
    return pid;
}

// Turns an opening error into an UpdateError, so that relaunchFailed can describe it like one from
// relaunchTarget.
UpdateError workspaceError(const mac::WorkspaceError& error) {
    return SystemError{error.domain, error.code, error.text};
}

// Writes the picture without following a link in its place, like every file the updater writes.
void writeSnapshot(const std::string& path, const std::vector<unsigned char>& png) {
    fs::path target(path);
    // A bare file name such as "shot.png" has an empty parent path, which open would refuse, so
    // the current folder is used. The file is then opened relative to this descriptor.
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    base::UniqueFd directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return;
    // O_NONBLOCK: a FIFO in the file's place fails the open instead of freezing the main thread.
    base::UniqueFd file(openat(directory.get(), target.filename().c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               0644));
    struct stat info {};
    // The check is made on the open descriptor, so it holds for the very file that is written,
    // whatever happens to the name meanwhile.
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const unsigned char* next = png.data();
    size_t left = png.size();
    // A write may take only part of the data. If 60 of 100 bytes are taken, next moves on by 60
    // and left becomes 40; an error or a write of nothing ends the attempt.
    while (left > 0) {
        ssize_t wrote = write(file.get(), next, left);
        if (wrote <= 0) return;
        next += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

// The application delegate of window mode. All its state is read and written on the main thread;
// the install job sees it only through InstallJobOwner.
class Updater final : public mac::ApplicationDelegate, public InstallJobOwner {
  public:
    explicit Updater(std::vector<std::string> args) : args_(std::move(args)) {
        status_->identifier = "status";
        status_->wraps = true;
        status_->text = text("preparing");
        progress_->identifier = "progress";
    }

    ~Updater() override {
        // A job still queued must not outlive the state it reads.
        installQueue_.reset();
        channel_.reset();
    }

    // NSApplicationDelegate

    void applicationDidFinishLaunching() override {
        // The window comes first, because the control channel, start and the snapshot all use it.
        buildWindow();
        window_->center();
        window_->makeKeyAndOrderFront();
        mac::Application::shared().activateIgnoringOtherApps();
        connectControlChannel();
        // A launch without arguments also goes to start, which then shows the "invalid" status. In
        // a preview no job is started, and the picture is taken only when a path follows
        // "--preview".
        if (args_.empty() || args_[0] != "--preview") {
            start();
            return;
        }
        status_->text = text("installing");
        progress_->startAnimation();
        if (args_.size() == 2) {
            mac::dispatchMainAfter(snapshotDelay, [this] { snapshot(args_[1]); });
        }
    }

    void applicationWillTerminate() override { removeTemporaryCopy(); }

    // Refusing while busy keeps the application from quitting in the middle of an install or a
    // relaunch.
    mac::TerminateReply applicationShouldTerminate() override {
        return busy_ ? mac::TerminateReply::cancel : mac::TerminateReply::now;
    }

    bool applicationShouldTerminateAfterLastWindowClosed() override { return !busy_; }

    // Button actions

    void openExisting() { reopen(); }

    // Once opening has been tried, a retry only opens again and never repeats the install. After a
    // marked image failure it opens the launcher, which is to take over from there. In the
    // remaining cases the whole job starts anew.
    void retry() {
        if (retryOpening_ || retryThroughLauncher_) {
            reopen();
        } else {
            start();
        }
    }

    // InstallJobOwner

    const std::vector<std::string>& arguments() const override { return args_; }

    bool imageMode() const override { return !args_.empty() && args_[0] == "--app-image"; }

    // Called on the install queue by the job and on the main thread by relaunchFailed; it reads
    // only args_, which is const. The result directory is derived from the app path in image mode
    // and from the package path otherwise. When there is none, nothing is recorded.
    void report(const ResultPairs& pairs) const override {
        const std::string& payload = imageMode() ? args_[1] : args_[0];
        std::optional<fs::path> directory = updaterResultDirectory(payload, imageMode());
        if (!directory) return;
        ResultPairs entries{{"mode", imageMode() ? "image" : "pkg"}};
        entries.insert(entries.end(), pairs.begin(), pairs.end());
        writeUpdaterResult(*directory, entries);
    }

    void showStatus(std::string_view key) override { status_->text = text(key); }

    void fail(std::string_view key, bool retry) override {
        busy_ = false;
        progress_->stopAnimation();
        status_->text = text(key);
        button_->hidden = !retry;
        // Opening the existing application is offered only while nothing was installed and a retry
        // would not open the launcher anyway; otherwise both buttons would do the same.
        openButton_->hidden = !(retry && !didInstall_ && !retryThroughLauncher_);
        window_->closeButtonEnabled = true;
    }

    void retryThroughLauncherFromNowOn() override { retryThroughLauncher_ = true; }

    void installDone() override {
        // Has to be set before reopen, which reads it to choose the status text and the
        // application to open.
        didInstall_ = true;
        reopen();
    }

    void quitAfterInstallerFallback() override {
        // Without this, applicationShouldTerminate would answer cancel and the updater would stay
        // open.
        busy_ = false;
        mac::Application::shared().terminate();
    }

  private:
    void buildWindow() {
        window_ = std::make_shared<mac::Window>(mac::Size{460, 270},
                                                mac::WindowStyle{.titled = true, .closable = true},
                                                /*buffered=*/true, /*deferred=*/false);
        window_->title = std::string(windowTitle);
        // The window is owned by window_, so closing it must not release it as well.
        window_->releasedWhenClosed = false;
        window_->appearance = mac::Appearance::darkAqua;

        auto stack = std::make_shared<mac::StackView>();
        stack->identifier = "stack";
        stack->vertical = true;
        stack->spacing = 16;
        // The stack is placed by the constraints below; constraints made from its autoresizing
        // mask would conflict with them.
        stack->translatesAutoresizingMaskIntoConstraints = false;

        auto icon = std::make_shared<mac::ImageView>();
        icon->identifier = "icon";
        if (auto bundle = mac::mainBundlePath()) {
            icon->imagePath = (*bundle / "Contents/Resources" / iconResource).string();
        }
        icon->frameSize = {64, 64};
        icon->activate(
            {{.first = icon.get(), .attribute = mac::LayoutAttribute::width, .constant = 64},
             {.first = icon.get(), .attribute = mac::LayoutAttribute::height, .constant = 64}});

        auto heading = std::make_shared<mac::TextField>();
        heading->identifier = "title";
        heading->text = text("title");
        heading->font = mac::Font{.pointSize = 24, .bold = true};

        status_->alignment = mac::TextAlignment::center;
        status_->color = mac::TextColor::secondaryLabel;

        progress_->barStyle = true;
        progress_->indeterminate = true;
        progress_->activate({{.first = progress_.get(),
                              .attribute = mac::LayoutAttribute::width,
                              .constant = 360}});

        button_ = std::make_shared<mac::Button>();
        button_->identifier = "retry";
        button_->title = text("retry");
        button_->action = [this] { retry(); };
        button_->hidden = true;

        openButton_ = std::make_shared<mac::Button>();
        openButton_->identifier = "open";
        openButton_->title = text("open");
        openButton_->action = [this] { openExisting(); };
        openButton_->hidden = true;

        // The order here is the order from top to bottom in the window.
        for (std::shared_ptr<mac::View> view : std::vector<std::shared_ptr<mac::View>>{
                 icon, heading, status_, progress_, button_, openButton_}) {
            stack->addArrangedSubview(view);
        }
        mac::View& content = *window_->contentView;
        content.addSubview(stack);
        // Centred in both directions; with a window 460 wide, a stack of 400 leaves 30 on each
        // side.
        content.activate(
            {{.first = stack.get(),
              .attribute = mac::LayoutAttribute::centerX,
              .second = &content,
              .secondAttribute = mac::LayoutAttribute::centerX},
             {.first = stack.get(),
              .attribute = mac::LayoutAttribute::centerY,
              .second = &content,
              .secondAttribute = mac::LayoutAttribute::centerY},
             {.first = stack.get(), .attribute = mac::LayoutAttribute::width, .constant = 400}});
    }

    void connectControlChannel() {
        channel_ = mac::ControlChannel::connectFromEnvironment(*window_);
        // Without a channel no hooks are set and the application runs as usual.
        if (!channel_) return;
        mac::ControlChannel* channel = channel_.get();
        mac::RunLoop::main().setAfterEachBlock([channel] { channel->reportStateIfChanged(); });
        mac::Application::shared().setTerminateObserver(
            [channel](mac::TerminateReply reply) { channel->reportTerminate(reply); });
    }

    void start() {
        std::optional<pid_t> pid = checkedLauncherProcessId(args_, imageMode());
        // No retry is offered, because the arguments stay the same for the whole run. busy_ is
        // still false, so the window can be closed.
        if (!pid) {
            fail("invalid", false);
            return;
        }
        // Set before the job is queued, and it stays set until a block from the job ends the work.
        // The hidden buttons keep a second job from being started meanwhile.
        busy_ = true;
        retryOpening_ = false;
        button_->title = text("retry");
        window_->closeButtonEnabled = false;
        button_->hidden = true;
        openButton_->hidden = true;
        progress_->startAnimation();
        status_->text = text("preparing");
        installQueue_->async([this, launcher = *pid] { runInstallJob(*this, launcher); });
    }

    // Opens the launcher, either the newly installed one or the one given in the arguments, and
    // quits once that has worked. args_[3] exists here, since the buttons and the job that lead to
    // this method come into play only after start has accepted five arguments.
    void reopen() {
        // Set before anything can fail, so that the retry button repeats the opening and not the
        // install.
        retryOpening_ = true;
        busy_ = true;
        button_->hidden = true;
        openButton_->hidden = true;
        window_->closeButtonEnabled = false;
        progress_->startAnimation();
        status_->text = text(didInstall_ ? "installed" : "opening");

        std::optional<std::string> version =
            args_.size() > 4 ? std::optional<std::string>(args_[4]) : std::nullopt;
        Result<fs::path> target = relaunchTarget(args_[3], didInstall_, version);
        if (!target) {
            mac::systemLog("Tarn relaunch target resolution failed: " + describe(target.error()));
            relaunchFailed(target.error());
            return;
        }
        mac::openApplication(target->string(), mac::OpenConfiguration{},
                             [this](std::optional<mac::WorkspaceError> error) {
                                 // The completion handler may run on another thread, so the result
                                 // is taken to the main thread before any state is touched.
                                 mac::dispatchMainAsync([this, error] {
                                     if (!error) {
                                         busy_ = false;
                                         mac::Application::shared().terminate();
                                     } else {
                                         relaunchFailed(workspaceError(*error));
                                     }
                                 });
                             });
    }

    // After an install the result file is rewritten, because the update itself did succeed. When
    // nothing was installed, the failure already recorded is left as it is.
    void relaunchFailed(const UpdateError& error) {
        if (didInstall_) {
            report({{"outcome", "installed-relaunch-failed"},
                    {"reason", diagnosticDetail(describe(error), 240)}});
        }
        fail(didInstall_ ? "openFailed" : "openExistingFailed", true);
        button_->title = text("open");
    }

    void snapshot(const std::string& path) {
        if (std::optional<std::vector<unsigned char>> png = mac::renderContentViewPNG(*window_)) {
            writeSnapshot(path, *png);
        }
    }

    // Removes the "tarn-updater-" folder in the temporary folder from which the launcher started
    // this copy, when it holds nothing but the copy.
    void removeTemporaryCopy() {
        std::optional<fs::path> bundle = mac::mainBundlePath();
        if (!bundle) return;
        std::error_code failed;
        fs::path location = fs::canonical(*bundle, failed);
        if (failed) return;
        fs::path parent = location.parent_path();
        // Both paths are made canonical before they are compared, because the temporary folder on
        // macOS is usually reached through the link /var to /private/var.
        fs::path temporary = fs::canonical(mac::temporaryDirectory(), failed);
        if (failed) return;
        // All three conditions must hold before anything is deleted. With the temporary folder
        // /private/tmp/t, "/private/tmp/t/tarn-updater-1/Tarn Updater.app" qualifies; a copy in
        // /Applications or one folder deeper does not.
        if (location.filename() != updaterBundleName ||
            !parent.filename().string().starts_with(temporaryCopyPrefix) ||
            parent.parent_path() != temporary) {
            return;
        }
        std::vector<std::string> entries;
        for (fs::directory_iterator it(parent, failed), end; !failed && it != end;
             it.increment(failed)) {
            entries.push_back(it->path().filename().string());
        }
        // An extra entry, even a hidden one, or an error while reading the folder keeps everything
        // in place.
        if (failed || entries != std::vector<std::string>{std::string(updaterBundleName)}) return;
        fs::remove_all(parent, failed);
    }

    std::shared_ptr<mac::Window> window_;
    // The status and progress views exist from construction, since the constructor already sets
    // them up; the window and the buttons are null until buildWindow.
    std::shared_ptr<mac::TextField> status_ = std::make_shared<mac::TextField>();
    std::shared_ptr<mac::ProgressIndicator> progress_ = std::make_shared<mac::ProgressIndicator>();
    std::shared_ptr<mac::Button> button_;
    std::shared_ptr<mac::Button> openButton_;
    std::unique_ptr<mac::SerialQueue> installQueue_ = std::make_unique<mac::SerialQueue>(
        "local.tarn.updater.install", mac::QualityOfService::userInitiated);
    // True from start or reopen until the work has failed or the application is about to quit.
    bool busy_ = false;
    bool didInstall_ = false;
    bool retryOpening_ = false;
    bool retryThroughLauncher_ = false;
    // Const, so the install queue can read the arguments without a lock while the main thread uses
    // them.
    const std::vector<std::string> args_;
    std::unique_ptr<mac::ControlChannel> channel_;
};

}  // namespace

Result<std::optional<fs::path>> resolveInstalledLauncher(const std::string& version) {
    return trustedInstalledBundle(version, "/Applications", canonicalInstalledApp());
}

// Without an install the original path is returned unchecked. After one, the lookup must find the
// target version; a missing version, a failed lookup and an empty result each become an error, so
// the old path is not used as a substitute.
Result<fs::path> relaunchTarget(const std::string& original, bool didInstall,
                                const std::optional<std::string>& targetVersion,
                                const InstalledLauncherLookup& resolveInstalled) {
    if (!didInstall) return fs::path(original);
    if (!targetVersion) return updateFailure("Missing relaunch version");
    Result<std::optional<fs::path>> installed = resolveInstalled(*targetVersion);
    if (!installed) return tl::unexpected(installed.error());
    if (!*installed) return updateFailure("Installed launcher not found");
    return **installed;
}

// The key "approve" looks up "desktop.macUpdater.approve".
std::string text(std::string_view key) {
    return mac::localizedString("desktop.macUpdater." + std::string(key));
}

}  // namespace tarn::updater

int runUpdaterApplication(int argc, char** argv) {
    using namespace tarn;
    mac::Application& application = mac::Application::shared();
    application.setActivationPolicy(mac::ActivationPolicy::regular);
    // Leaves out the program name. With argc 0 both ends are argv, which gives an empty list
    // instead of reading past the end.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    updater::Updater delegate(std::move(args));
    application.setDelegate(&delegate);
    application.run();
    // The delegate is a local object and the shared application outlives it, so the pointer is
    // cleared before the delegate is destroyed.
    application.setDelegate(nullptr);
    return 0;
}
