#pragma once
// Stand-in for macOS's sandbox_init_with_parameters and sandbox_free_error.
//
// Emulates: the parse of a Seatbelt profile and its parameter binding. The text must be a sequence
// of balanced forms whose first is "(version 1)", with terminated strings and ";" comments, and
// every (param "X") must name a parameter bound in the array (name, value, ..., null). A profile
// that fails is reported through the error pointer and a -1 result, as the system does. Leaves out:
// the profile is not compiled or enforced at all, so the calling process stays unconfined; the
// flags are ignored. It runs in a forked child of a threaded process, so it never allocates: error
// texts are static.

#include <cstdint>

namespace norrow::platform {

// 0 on success; -1 with *errorbuf set to a text (to be passed to sandbox_free_error) on failure.
int sandbox_init_with_parameters(const char* profile, uint64_t flags,
                                 const char* const parameters[], char** errorbuf);

void sandbox_free_error(char* errorbuf);

}  // namespace norrow::platform
