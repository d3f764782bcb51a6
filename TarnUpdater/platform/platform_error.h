// The error of a stand-in platform call, kept the way the platform reports one: domain, code, text.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <tl/expected.hpp>

namespace tarn::mac {

inline constexpr const char* posixDomain = "NSPOSIXErrorDomain";

struct PlatformError {
    std::string domain;
    int code = 0;
    std::string text;
};

template <typename T = void>
using PlatformResult = tl::expected<T, PlatformError>;

inline PlatformError posixPlatformError(int errnum) {
    return PlatformError{posixDomain, errnum, std::strerror(errnum)};
}

inline tl::unexpected<PlatformError> posixPlatformFailure(int errnum) {
    return tl::unexpected(posixPlatformError(errnum));
}

// macOS's EFTYPE ("Inappropriate file type or format"), which Linux lacks: an entry that is no
// regular file where a file is read.
inline constexpr int inappropriateFileTypeCode = 79;

inline PlatformError inappropriateFileTypeError() {
    return PlatformError{posixDomain, inappropriateFileTypeCode,
                         "Inappropriate file type or format"};
}

}  // namespace tarn::mac
