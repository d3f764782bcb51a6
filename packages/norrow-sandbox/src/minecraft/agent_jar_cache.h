#pragma once
// The agent archive's cache file in the launcher's files folder: written once per archive digest,
// shared by every launch, and old archives of other digests cleaned up after a week unused.

#include <time.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "minecraft/agent_archive.h"
#include "util/error.h"

namespace norrow {

using Sha1Digest = std::array<unsigned char, 20>;

inline constexpr std::string_view kAgentJarPrefix = "NorrowSandboxAgent-";
// An archive of another digest is kept until it has been unused for longer than this.
inline constexpr int64_t kOldAgentJarSeconds = 604800;

Sha1Digest sha1_digest(std::string_view bytes);

// "NorrowSandboxAgent-" + 40 lower-case hexadecimal digits + ".jar".
std::string agent_jar_name(const Sha1Digest& digest);

// Whether the file's SHA-1 digest is `expected`; a missing file does not match.
Result<bool> file_digest_matches(const std::string& path, const Sha1Digest& expected);

// Removes regular files of `dir` named with the agent prefix, other than `keep`, that were last
// touched more than seven days before `now`. Failures are only logged.
void remove_old_agent_jars(const std::string& dir, const std::string& keep, const timespec& now);

// Makes sure `dir` holds the archive's cache file and returns its path. Blocking.
Result<std::string> agent_jar_cache(const std::string& dir,
                                    std::string_view archive = embedded_agent_archive());

}  // namespace norrow
