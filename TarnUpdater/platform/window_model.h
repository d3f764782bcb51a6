// The headless window model: the window, its views and their layout data.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarn::mac {

// Stand-in for the AppKit views and window the updater uses (NSView, NSTextField, NSButton,
// NSProgressIndicator, NSImageView, NSStackView, NSWindow): each control keeps the state a user
// would see (texts, hidden or shown, titles, animating, close button enabled) and its layout data
// (sizes, constraints), with no screen, no events from a real user and no constraint solving;
// the renderer lays the stack out from this data.

struct Size {
    double width = 0;
    double height = 0;
};

enum class LayoutAttribute { width, height, centerX, centerY };

class View;

// One layout constraint: first.attribute = second.attribute + constant, or = constant alone
// when second is none.
struct LayoutConstraint {
    const View* first = nullptr;
    LayoutAttribute attribute = LayoutAttribute::width;
    const View* second = nullptr;
    LayoutAttribute secondAttribute = LayoutAttribute::width;
    double constant = 0;
    bool active = false;
};

class View {
  public:
    virtual ~View() = default;
    virtual std::string kind() const { return "view"; }

    std::string identifier;
    bool hidden = false;
    Size frameSize;
    bool translatesAutoresizingMaskIntoConstraints = true;
    std::vector<std::shared_ptr<View>> subviews;
    std::vector<LayoutConstraint> constraints;

    void addSubview(std::shared_ptr<View> view);
    // Adds the constraints to this view and activates them together.
    void activate(std::vector<LayoutConstraint> added);
    // The constant of the active constraint on attribute of this view alone, if any.
    std::optional<double> activeConstant(LayoutAttribute attribute) const;
};

enum class TextColor { label, secondaryLabel };
enum class TextAlignment { natural, center };

struct Font {
    double pointSize = 13;
    bool bold = false;
};

class TextField : public View {
  public:
    std::string kind() const override { return "label"; }
    std::string text;
    Font font;
    TextColor color = TextColor::label;
    TextAlignment alignment = TextAlignment::natural;
    bool wraps = false;
};

class Button : public View {
  public:
    std::string kind() const override { return "button"; }
    std::string title;
    // The target-action pair, kept as one callable.
    std::function<void()> action;
    // A click: does nothing while the button is hidden; true when the action ran.
    bool performClick();
};

class ProgressIndicator : public View {
  public:
    std::string kind() const override { return "progress"; }
    bool barStyle = true;
    bool indeterminate = true;
    bool animating() const { return animating_; }
    void startAnimation() { animating_ = true; }
    void stopAnimation() { animating_ = false; }

  private:
    bool animating_ = false;
};

class ImageView : public View {
  public:
    std::string kind() const override { return "image"; }
    // PNG file of the image; empty for none.
    std::string imagePath;
};

class StackView : public View {
  public:
    std::string kind() const override { return "stack"; }
    bool vertical = true;
    double spacing = 8;
    std::vector<std::shared_ptr<View>> arrangedSubviews;
    void addArrangedSubview(std::shared_ptr<View> view);
};

enum class Appearance { aqua, darkAqua };

struct WindowStyle {
    bool titled = false;
    bool closable = false;
    bool resizable = false;
    bool miniaturizable = false;
};

class Window {
  public:
    Window(Size contentSize, WindowStyle style, bool buffered, bool deferred);

    Size contentSize() const { return contentSize_; }
    WindowStyle style() const { return style_; }
    bool buffered() const { return buffered_; }
    bool deferred() const { return deferred_; }

    std::string title;
    bool releasedWhenClosed = true;
    Appearance appearance = Appearance::aqua;
    std::shared_ptr<View> contentView = std::make_shared<View>();
    bool closeButtonEnabled = true;

    bool visible() const { return visible_; }
    bool isKey() const { return key_; }
    bool centred() const { return centred_; }
    void center() { centred_ = true; }
    void makeKeyAndOrderFront();
    // The close button: closes the window when it is enabled; true when it closed.
    bool performClose();
    // Closes the window and tells the application, which may then terminate.
    void close();

  private:
    Size contentSize_;
    WindowStyle style_;
    bool buffered_;
    bool deferred_;
    bool visible_ = false;
    bool key_ = false;
    bool centred_ = false;
};

// The first view with this identifier in the tree below root, or nullptr.
View* findView(View& root, const std::string& identifier);

}  // namespace tarn::mac
