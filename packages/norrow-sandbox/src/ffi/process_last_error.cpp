#include "ffi/last_error.h"

#include <mutex>
#include <optional>
#include <string>

namespace norrow::ffi {
namespace {

struct LastError {
    std::mutex lock;
    std::optional<std::string> text;
};

// Never destroyed: a host may call in while the process's static objects are being torn down.
LastError& last_error() {
    static LastError* slot = new LastError;
    return *slot;
}

}  // namespace

void clear_last_error() {
    std::optional<std::string> dropped;
    {
        std::lock_guard guard(last_error().lock);
        dropped.swap(last_error().text);
    }
}

void store_last_error(const Error& error) {
    std::string text = error.text();
    std::lock_guard guard(last_error().lock);
    last_error().text = std::move(text);
}

void lend_last_error(const uint8_t** out_ptr, size_t* out_len) {
    std::lock_guard guard(last_error().lock);
    if (last_error().text) {
        *out_ptr = reinterpret_cast<const uint8_t*>(last_error().text->data());
        *out_len = last_error().text->size();
    } else {
        *out_ptr = nullptr;
        *out_len = 0;
    }
}

}  // namespace norrow::ffi
