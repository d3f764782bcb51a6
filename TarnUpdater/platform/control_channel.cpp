/*
 * Links the window to a test over a Unix socket. A reader thread cuts the incoming bytes into
 * lines and posts each to the main loop, where runCommand acts on the window and, for most
 * commands, answers with a JSON line. State reports are built by walking the view tree and
 * compared with the last text sent, so an unchanged state is not repeated. The views and
 * lastState_ have no lock and rely on the main thread; only writing to the socket is guarded by a
 * mutex.
 */
#include "platform/control_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/run_loop.h"

namespace tarn::mac {
namespace {

using nlohmann::json;

const char* attributeName(LayoutAttribute attribute) {
    switch (attribute) {
        case LayoutAttribute::width:
            return "width";
        case LayoutAttribute::height:
            return "height";
        case LayoutAttribute::centerX:
            return "centerX";
        case LayoutAttribute::centerY:
            return "centerY";
    }
    // Reached only by a value outside the enumerators above.
    return "?";
}

// A missing view, as in a constraint without a second item, gives an empty name; a view without an
// identifier goes by its kind.
std::string viewName(const View* view) {
    if (view == nullptr) return "";
    return view->identifier.empty() ? view->kind() : view->identifier;
}

// Walks the tree depth first into one flat object keyed by identifier, so of two views with the
// same identifier the later one visited wins. A view without an identifier adds nothing, but its
// children are still visited. A button "ok" titled "Install" gives "ok":"shown" and
// "okTitle":"Install".
void addViewState(const View& view, json& state) {
    if (!view.identifier.empty()) {
        if (auto* label = dynamic_cast<const TextField*>(&view)) {
            state[view.identifier] = label->text;
        } else if (auto* bar = dynamic_cast<const ProgressIndicator*>(&view)) {
            state[view.identifier] = bar->animating() ? "animating" : "still";
        } else if (auto* button = dynamic_cast<const Button*>(&view)) {
            state[view.identifier] = button->hidden ? "hidden" : "shown";
            state[view.identifier + "Title"] = button->title;
        }
    }
    for (const auto& child : view.subviews) addViewState(*child, state);
}

// Inactive constraints are listed too, told apart by "active". Without a second item, both
// "second" and "secondAttribute" are empty strings.
json constraintsJson(const View& view) {
    json list = json::array();
    for (const LayoutConstraint& c : view.constraints) {
        list.push_back({{"first", viewName(c.first)},
                        {"attribute", attributeName(c.attribute)},
                        {"second", viewName(c.second)},
                        {"secondAttribute", c.second ? attributeName(c.secondAttribute) : ""},
                        {"constant", c.constant},
                        {"active", c.active}});
    }
    return list;
}

json viewLayoutJson(const View& view) {
    // The braces become a JSON object because each element is a pair starting with a string; the
    // frame's two numbers have no names and so become an array.
    json out = {{"kind", view.kind()},
                {"identifier", view.identifier},
                {"hidden", view.hidden},
                {"frame", {view.frameSize.width, view.frameSize.height}},
                {"autoresizing", view.translatesAutoresizingMaskIntoConstraints},
                {"constraints", constraintsJson(view)}};
    if (auto* label = dynamic_cast<const TextField*>(&view)) {
        out["text"] = label->text;
        out["font"] = {{"size", label->font.pointSize}, {"bold", label->font.bold}};
        out["color"] = label->color == TextColor::secondaryLabel ? "secondaryLabel" : "label";
        out["alignment"] = label->alignment == TextAlignment::center ? "center" : "natural";
        out["wraps"] = label->wraps;
    } else if (auto* button = dynamic_cast<const Button*>(&view)) {
        out["title"] = button->title;
    } else if (auto* bar = dynamic_cast<const ProgressIndicator*>(&view)) {
        out["style"] = bar->barStyle ? "bar" : "spinning";
        out["indeterminate"] = bar->indeterminate;
    } else if (auto* image = dynamic_cast<const ImageView*>(&view)) {
        out["image"] = image->imagePath;
    } else if (auto* stack = dynamic_cast<const StackView*>(&view)) {
        out["orientation"] = stack->vertical ? "vertical" : "horizontal";
        out["spacing"] = stack->spacing;
        json arranged = json::array();
        for (const auto& child : stack->arrangedSubviews)
            arranged.push_back(viewLayoutJson(*child));
        out["arranged"] = arranged;
    }
    // A stack's children are already written under "arranged"; other views get "subviews", an
    // empty list when they have none.
    if (!dynamic_cast<const StackView*>(&view)) {
        json children = json::array();
        for (const auto& child : view.subviews) children.push_back(viewLayoutJson(*child));
        out["subviews"] = children;
    }
    return out;
}

}  // namespace

std::string windowStateJson(Window& window) {
    json state = {{"window", window.visible() ? "shown" : "closed"},
                  {"close", window.closeButtonEnabled ? "enabled" : "disabled"}};
    addViewState(*window.contentView, state);
    return state.dump();
}

std::string windowLayoutJson(Window& window) {
    WindowStyle style = window.style();
    json layout = {{"title", window.title},
                   {"content", {window.contentSize().width, window.contentSize().height}},
                   {"style",
                    {{"titled", style.titled},
                     {"closable", style.closable},
                     {"resizable", style.resizable},
                     {"miniaturizable", style.miniaturizable}}},
                   {"buffered", window.buffered()},
                   {"deferred", window.deferred()},
                   {"releasedWhenClosed", window.releasedWhenClosed},
                   {"appearance", window.appearance == Appearance::darkAqua ? "darkAqua" : "aqua"},
                   {"centred", window.centred()},
                   {"key", window.isKey()},
                   {"contentView", viewLayoutJson(*window.contentView)}};
    return layout.dump();
}

std::unique_ptr<ControlChannel> ControlChannel::connectFromEnvironment(Window& window) {
    const char* path = std::getenv(controlChannelVariable);
    if (path == nullptr || *path == '\0') return nullptr;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its terminating zero, so one exactly as long as sun_path is refused
    // too; the copy below relies on this check.
    if (std::strlen(path) >= sizeof(address.sun_path)) return nullptr;
    std::strcpy(address.sun_path, path);
    // Close-on-exec keeps the socket from leaking into programs the process starts, which would
    // hold the connection open.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<ControlChannel>(new ControlChannel(fd, window));
}

// The thread starts during initialisation and uses the other members at once. reader_ is declared
// last in the class so that they are all built before it.
ControlChannel::ControlChannel(int socket, Window& window)
    : socket_(socket), window_(window), reader_([this] { readCommands(); }) {}

// The order matters: shutdown wakes a reader blocked in read, join waits for it to leave, and only
// then is the descriptor closed, so its number cannot be reused while the thread still reads from
// it.
ControlChannel::~ControlChannel() {
    shutdown(socket_, SHUT_RDWR);
    reader_.join();
    close(socket_);
}

// Compares serialised text, which works because the JSON library writes object keys in sorted
// order. lastState_ holds the text without "event", which is added only to the line that is sent.
void ControlChannel::reportStateIfChanged() {
    std::string state = windowStateJson(window_);
    if (state == lastState_) return;
    lastState_ = state;
    json line = json::parse(state);
    line["event"] = "state";
    send(line.dump());
}

void ControlChannel::reportTerminate(TerminateReply reply) {
    send(json{{"event", "terminate"}, {"reply", reply == TerminateReply::now ? "now" : "cancel"}}
             .dump());
}

// Runs on the reader thread. A read may end anywhere in a line, so the remainder waits in pending:
// "clo" followed by "se\nquit\n" yields "close" and then "quit". An unfinished line at the end of
// the stream is dropped.
void ControlChannel::readCommands() {
    std::string pending;
    char buffer[512];
    for (;;) {
        ssize_t got = read(socket_, buffer, sizeof(buffer));
        if (got <= 0) return;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            // The command is captured by value, since the loop's string is gone by the time the
            // main loop runs the block.
            RunLoop::main().post([this, command] { runCommand(command); });
        }
    }
}

void ControlChannel::runCommand(const std::string& command) {
    if (command.starts_with("press ")) {
        std::string id = command.substr(6);
        // The cast gives null both for an unknown identifier and for a view that is no button;
        // either is answered with "clicked" false.
        auto* button = dynamic_cast<Button*>(findView(*window_.contentView, id));
        bool clicked = button != nullptr && window_.visible() && button->performClick();
        send(json{{"event", "press"}, {"button", id}, {"clicked", clicked}}.dump());
    } else if (command == "close") {
        bool closed = window_.performClose();
        send(json{{"event", "close"}, {"closed", closed}}.dump());
    } else if (command == "quit") {
        Application::shared().terminate();
    } else if (command == "state") {
        // The state text is never empty, so clearing the last one makes the comparison fail and
        // forces a report.
        lastState_.clear();
        reportStateIfChanged();
    } else if (command == "layout") {
        json line = json::parse(windowLayoutJson(window_));
        line["event"] = "layout";
        send(line.dump());
    } else {
        send(json{{"event", "unknown"}, {"command", command}}.dump());
    }
}

// The lock is held for the whole line, so lines sent from different threads cannot mix. The socket
// may take only part: if 200 of 300 bytes go out, the next round sends the remaining 100. After an
// error the rest of the line is dropped without notice.
void ControlChannel::send(const std::string& line) {
    std::lock_guard lock(writeMutex_);
    std::string data = line + "\n";
    const char* next = data.data();
    size_t left = data.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t wrote = ::send(socket_, next, left, MSG_NOSIGNAL);
        if (wrote <= 0) return;
        next += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

}  // namespace tarn::mac
