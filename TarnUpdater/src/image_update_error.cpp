/*
 * Builds, recognises and prints the two kinds of update error: the updater's own, known by its
 * message, and system errors, known by domain and code. The failure helpers wrap an error so that
 * a function yielding Result can return it directly.
 */
#include "src/image_update_error.h"

#include <cstring>
#include <utility>

namespace tarn::updater {
namespace {

// Keeps a printed message on one line and its closing quote unambiguous.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            // Escaped itself, so a backslash followed by n in the text prints differently from a
            // real newline.
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

tl::unexpected<UpdateError> updateFailure(std::string message) {
    return tl::unexpected<UpdateError>(ImageUpdateError{std::move(message)});
}

SystemError posixError(int errnum) {
    return SystemError{std::string(posixErrorDomain), errnum, std::strerror(errnum)};
}

// Callers pass errno as an argument, so it is read before any call made here can change it.
tl::unexpected<UpdateError> posixFailure(int errnum) {
    return tl::unexpected<UpdateError>(posixError(errnum));
}

const ImageUpdateError* asImageUpdateError(const UpdateError& error) {
    return std::get_if<ImageUpdateError>(&error);
}

// Compares the whole message, so rewording a failure where it is raised also changes what matches
// here.
bool isImageUpdateError(const UpdateError& error, std::string_view message) {
    const ImageUpdateError* own = asImageUpdateError(error);
    return own != nullptr && own->message == message;
}

bool isPosixError(const UpdateError& error) {
    const SystemError* system = std::get_if<SystemError>(&error);
    // The domain is compared as well, since a SystemError may belong to another one.
    return system != nullptr && system->domain == posixErrorDomain;
}

std::string describe(const UpdateError& error) {
    if (const ImageUpdateError* own = asImageUpdateError(error)) {
        return "ImageUpdateError(message: " + quoted(own->message) + ")";
    }
    // Relies on there being just two kinds; with a third, std::get would throw here.
    const SystemError& system = std::get<SystemError>(error);
    return "Error Domain=" + system.domain + " Code=" + std::to_string(system.code) + " " +
           quoted(system.text);
}

}  // namespace tarn::updater
