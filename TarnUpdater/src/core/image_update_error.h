// The updater's error values: its own failures (ImageUpdateError) and failed system calls.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include "platform/platform_error.h"

namespace tarn::updater {

// A failure of one of the updater's own checks: a single English message, nothing nested.
struct ImageUpdateError {
    std::string message;
};

// A failed system or platform call, kept as the platform reports it (domain, code, text). errno
// values use the domain "NSPOSIXErrorDomain", so callers can tell a POSIX failure from the
// updater's own.
using SystemError = mac::PlatformError;

inline constexpr std::string_view posixErrorDomain = mac::posixDomain;

using UpdateError = std::variant<ImageUpdateError, SystemError>;

template <typename T = void>
using Result = tl::expected<T, UpdateError>;

// An ImageUpdateError with the message, ready to return from a Result function.
tl::unexpected<UpdateError> updateFailure(std::string message);

// The POSIX error for errnum (strerror text), ready to return from a Result function.
tl::unexpected<UpdateError> posixFailure(int errnum);
SystemError posixError(int errnum);

// The ImageUpdateError inside error, or nullptr when error is a system error.
const ImageUpdateError* asImageUpdateError(const UpdateError& error);

// True when error is an ImageUpdateError with exactly this message.
bool isImageUpdateError(const UpdateError& error, std::string_view message);

// True when error is a system error of the POSIX domain.
bool isPosixError(const UpdateError& error);

// The printed form: ImageUpdateError(message: "...") for the updater's own failures, and
// Error Domain=<domain> Code=<code> "<text>" for system errors.
std::string describe(const UpdateError& error);

}  // namespace tarn::updater
