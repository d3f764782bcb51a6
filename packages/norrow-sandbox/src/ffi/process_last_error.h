#pragma once
// The one last-error text of the exported functions, shared by the whole process under one lock
// (unlike the launcher layer's per-thread slot).

#include <cstddef>
#include <cstdint>

#include "util/error.h"

namespace norrow::ffi {

void clear_process_last_error();
// Replaces the text with the error's chain joined by ": ".
void store_process_last_error(const Error& error);
// The stored text's bytes and length, or NULL and 0; valid until the next clear or store.
void lend_process_last_error(const uint8_t** out_ptr, size_t* out_len);

}  // namespace norrow::ffi
