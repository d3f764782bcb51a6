/*
 * Composes a Seatbelt profile as text plus a parameter list, then converts both for the C
 * interface. begin_profile writes the head, finish_profile adds the path rules and the closing
 * section, and profile_to_c_strings consumes the result, so they run in that order. Text and list
 * grow together in sbpl_param_writer, which numbers a path by the current length of the list.
 */
#include "backend/macos/seatbelt_profile.h"

#include <cstdlib>

#include "backend/macos/profile_sections.h"
#include "backend/pathset/path.h"
#include "backend/pathset/path_snapshot.h"
#include "platform/confstr.h"

namespace norrow {
namespace {

// The head leaves two brackets open and kRuleEnd closes both; a literal rule thus ends in (literal
// (param "PATH_1"))) and a line feed.
void append_rule(SeatbeltProfile& profile, std::string_view head, std::string path) {
    profile.profile_text += head;
    sbpl_param_writer(profile, std::move(path));
    profile.profile_text += profile::kRuleEnd;
}

// A rule for the canonical form of `path`; a path that no longer resolves gets none.
void append_path_rule(SeatbeltProfile& profile, const std::string& path,
                      std::string_view folder_head, std::string_view other_head,
                      PathSnapshot& view) {
    auto found = view.canonical_entry(path);
    if (!found) return;
    // Folder heads use subpath, which takes in everything below the folder; the others use
    // literal, which matches that one path.
    append_rule(profile, found->folder ? folder_head : other_head, std::move(found->path));
}

// Seatbelt compares resolved paths, so links on the way, such as /var for /private/var, have to be
// followed first.
Result<std::string> canonical_user_cache_dir() {
    auto cache_dir = darwin_user_dir(platform::kCsDarwinUserCacheDir);
    if (!cache_dir) return fail("macOS user cache directory is unavailable");
    auto canonical = PathSnapshot().canonical(*cache_dir);
    if (!canonical) return fail(Error::last_os().context("resolving macOS user cache directory"));
    return std::move(*canonical);
}

}  // namespace

void sbpl_param_writer(SeatbeltProfile& profile, std::string path) {
    // The name is taken before the pair is added: with HOME as entry 0, the first path becomes
    // PATH_1. Entries are not removed, so no number comes up twice.
    std::string name = "PATH_" + std::to_string(profile.parameters.size());
    profile.profile_text += "(param \"";
    profile.profile_text += name;
    profile.profile_text += "\")";
    profile.parameters.emplace_back(std::move(name), std::move(path));
}

Result<SeatbeltProfile> begin_profile(const SandboxCommand& command,
                                      std::string_view user_temp_dir) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return fail("`HOME` not set in environment");

    SeatbeltProfile profile;
    profile.profile_text = profile::kPreamble;
    profile.parameters.emplace_back("HOME", home);

    if (command.allow_network) profile.profile_text += profile::kNetworkSection;

    if (command.jvm_temp_dir) {
        // The name is deliberately incomplete, as the prefix rule matches whatever follows the
        // underscore.
        append_rule(profile, profile::kJavaPerfDataHead, path_join(user_temp_dir, "hsperfdata_"));
        auto cache_dir = canonical_user_cache_dir();
        if (!cache_dir) return fail(std::move(cache_dir.error()));
        append_rule(profile, profile::kJavaCacheHead,
                    path_join(*cache_dir, "net.java.openjdk.java"));
    }
    return profile;
}

void finish_profile(SeatbeltProfile& profile, const PathPolicy& policy) {
    // The granted paths as they are when the rules are written.
    PathSnapshot view;
    for (const auto& p : policy.granted_paths.paths()) {
        // Left to the second loop, whose heads grant reading too: with /a and /c granted and /a
        // writable, only /c gets a read-only rule here.
        if (path_set_covers(policy.writable_paths, p)) continue;
        append_path_rule(profile, p, profile::kReadOnlyFolderHead, profile::kReadOnlyOtherHead,
                         view);
    }
    for (const auto& p : policy.writable_paths.paths())
        append_path_rule(profile, p, profile::kReadWriteFolderHead, profile::kReadWriteOtherHead,
                         view);
    profile.profile_text += profile::kClosingSection;
}

Result<ProfileCStrings> profile_to_c_strings(SeatbeltProfile profile) {
    auto text = c_string_copy(profile.profile_text);
    if (!text)
        return fail(std::move(text.error()).context("converting sandbox profile to C-string"));

    // Two strings per parameter and the end marker: HOME and two paths need seven entries.
    RawStringVec parameters(2 * profile.parameters.size() + 1);
    for (const auto& [name, value] : profile.parameters) {
        if (auto pushed = parameters.push(name); !pushed)
            return fail(std::move(pushed.error()).context("sandbox path contained a null byte"));
        if (auto pushed = parameters.push(value); !pushed)
            return fail(std::move(pushed.error()).context("sandbox path contained a null byte"));
    }
    return ProfileCStrings{std::move(*text), std::move(parameters)};
}

}  // namespace norrow
