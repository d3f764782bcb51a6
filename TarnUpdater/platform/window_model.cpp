/*
 * Keeps the state of views and windows in memory, with no drawing. Views form a tree through
 * subviews, and a window reports to the shared Application when it is shown or closed.
 */
#include "platform/window_model.h"

#include "platform/window_application.h"

namespace tarn::mac {

void View::addSubview(std::shared_ptr<View> view) { subviews.push_back(std::move(view)); }

void View::activate(std::vector<LayoutConstraint> added) {
    for (LayoutConstraint& constraint : added) {
        constraint.active = true;
        constraints.push_back(constraint);
    }
}

std::optional<double> View::activeConstant(LayoutAttribute attribute) const {
    // Only constraints held by this view itself are searched, and the first match wins. A width
    // tied to another view has a second item and is passed over.
    for (const LayoutConstraint& constraint : constraints) {
        if (constraint.active && constraint.first == this && constraint.attribute == attribute &&
            constraint.second == nullptr) {
            return constraint.constant;
        }
    }
    return std::nullopt;
}

bool Button::performClick() {
    if (hidden || !action) return false;
    action();
    return true;
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
    // Also a subview, so findView reaches it.
    addSubview(view);
    arrangedSubviews.push_back(std::move(view));
}

Window::Window(Size contentSize, WindowStyle style, bool buffered, bool deferred)
    : contentSize_(contentSize), style_(style), buffered_(buffered), deferred_(deferred) {}

void Window::makeKeyAndOrderFront() {
    visible_ = true;
    key_ = true;
    Application::shared().windowDidOpen(this);
}

bool Window::performClose() {
    // These conditions bind the user's click only; close() works whatever the style or button
    // state.
    if (!visible_ || !style_.closable || !closeButtonEnabled) return false;
    close();
    return true;
}

void Window::close() {
    // The application is told once per showing, even if close() is repeated.
    if (!visible_) return;
    visible_ = false;
    key_ = false;
    Application::shared().windowDidClose(this);
}

View* findView(View& root, const std::string& identifier) {
    // Depth first, parent before children: with duplicate identifiers the earliest in that order
    // is returned.
    if (root.identifier == identifier) return &root;
    for (const auto& child : root.subviews) {
        if (View* found = findView(*child, identifier)) return found;
    }
    return nullptr;
}

}  // namespace tarn::mac
