/*
 * Keeps the text of the latest failure in one heap-allocated slot that all threads share.
 * run_export clears it before a call's body and stores into it after a failure, and the getter
 * lends the stored bytes without copying them.
 */
#include "ffi/process_last_error.h"

#include <mutex>
#include <optional>
#include <string>

namespace norrow::ffi {
namespace {

struct ProcessLastError {
    std::mutex lock;
    std::optional<std::string> text;
};

// Never destroyed: a host may call in while the process's static objects are being torn down.
ProcessLastError& process_slot() {
    static ProcessLastError* slot = new ProcessLastError;
    return *slot;
}

}  // namespace

void clear_process_last_error() {
    // Takes the old text out of the slot, so its memory is freed after the lock is released.
    std::optional<std::string> dropped;
    {
        std::lock_guard guard(process_slot().lock);
        dropped.swap(process_slot().text);
    }
}

void store_process_last_error(const Error& error) {
    // Built before locking, to keep the lock short.
    std::string text = error.text();
    std::lock_guard guard(process_slot().lock);
    process_slot().text = std::move(text);
}

void lend_process_last_error(const uint8_t** out_ptr, size_t* out_len) {
    std::lock_guard guard(process_slot().lock);
    if (process_slot().text) {
        *out_ptr = reinterpret_cast<const uint8_t*>(process_slot().text->data());
        *out_len = process_slot().text->size();
    } else {
        *out_ptr = nullptr;
        *out_len = 0;
    }
}

}  // namespace norrow::ffi
