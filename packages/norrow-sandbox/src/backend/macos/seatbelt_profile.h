#pragma once
// The Seatbelt profile of one launch, composed in memory: fixed sections and one rule per granted
// path. No path is ever written into the text; each rule refers to a numbered parameter that
// carries it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/macos/path_write_policy.h"
#include "model/sandbox_command.h"
#include "util/error.h"
#include "util/raw_string_vec.h"

namespace norrow {

struct SeatbeltProfile {
    std::string profile_text;
    // ("HOME", value) first, then ("PATH_<n>", path) in the order the text refers to them.
    std::vector<std::pair<std::string, std::string>> parameters;
};

// The head of the text: preamble, network section and the Java rules the command's switches ask
// for. `user_temp_dir` is the canonical per-user temporary folder.
Result<SeatbeltProfile> begin_profile(const SandboxCommand& command,
                                      std::string_view user_temp_dir);

// Appends one rule per granted path that still exists (read-only first, then read-write) and the
// closing section.
void finish_profile(SeatbeltProfile& profile, const PathPolicy& policy);

// Appends a reference to a new path parameter and the (name, value) pair.
void sbpl_param_writer(SeatbeltProfile& profile, std::string path);

struct ProfileCStrings {
    std::string text;         // NUL-terminated through c_str()
    RawStringVec parameters;  // name, value, name, value, ...; not yet finished
};

Result<ProfileCStrings> profile_to_c_strings(SeatbeltProfile profile);

}  // namespace norrow
