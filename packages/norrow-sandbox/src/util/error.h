#pragma once
// Error values of the sandbox engine and the launcher layer: an outermost-first chain of context
// texts over a root cause, which is either a plain message or an operating-system error number.

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

namespace norrow {

class [[nodiscard]] Error {
  public:
    // A root cause given as text.
    static Error msg(std::string text);
    // A root cause from an errno value; renders as "<system message> (os error N)".
    static Error os(int errno_value);
    // The current errno as the root cause.
    static Error last_os();

    // Wraps this error in one more (outer) context text.
    Error context(std::string text) &&;
    Error context(std::string text) const&;

    // The contexts and the root, outermost first.
    const std::vector<std::string>& chain() const { return chain_; }
    // The outermost text alone.
    const std::string& outermost() const { return chain_.front(); }
    // The root cause's errno, when the root is an operating-system error.
    std::optional<int> os_errno() const { return os_errno_; }
    // The chain joined by ": ".
    std::string text() const;

  private:
    Error(std::string root, std::optional<int> os_errno);
    std::vector<std::string> chain_;
    std::optional<int> os_errno_;
};

// The text an operating-system error renders as: strerror, a blank and "(os error N)".
std::string os_error_text(int errno_value);

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> fail(std::string text) { return fail(Error::msg(std::move(text))); }
inline tl::unexpected<Error> fail_os(int errno_value) { return fail(Error::os(errno_value)); }

// Adds a context text to the error of a failed result and passes a success through.
template <class T>
Result<T> with_context(Result<T> r, std::string text) {
    if (!r) return fail(std::move(r.error()).context(std::move(text)));
    return r;
}

}  // namespace norrow
