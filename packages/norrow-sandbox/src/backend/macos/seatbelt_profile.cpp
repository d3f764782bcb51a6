#include "backend/macos/seatbelt_profile.h"

#include <sys/stat.h>

#include <cstdlib>

#include "backend/macos/profile_sections.h"
#include "backend/pathset/path.h"
#include "platform/confstr.h"

namespace norrow {
namespace {

void append_rule(SeatbeltProfile& profile, std::string_view head, std::string path) {
    profile.profile_text += head;
    sbpl_param_writer(profile, std::move(path));
    profile.profile_text += profile::kRuleEnd;
}

bool names_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A rule for the canonical form of `path`; a path that no longer resolves gets none.
void append_path_rule(SeatbeltProfile& profile, const std::string& path,
                      std::string_view folder_head, std::string_view other_head) {
    auto canonical = canonicalize(path);
    if (!canonical) return;
    std::string_view head = names_folder(*canonical) ? folder_head : other_head;
    append_rule(profile, head, std::move(*canonical));
}

Result<std::string> canonical_user_cache_dir() {
    auto cache_dir = darwin_user_dir(platform::kCsDarwinUserCacheDir);
    if (!cache_dir) return fail("macOS user cache directory is unavailable");
    auto canonical = canonicalize(*cache_dir);
    if (!canonical) return fail(Error::last_os().context("resolving macOS user cache directory"));
    return std::move(*canonical);
}

}  // namespace

void sbpl_param_writer(SeatbeltProfile& profile, std::string path) {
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
        append_rule(profile, profile::kJavaPerfDataHead, path_join(user_temp_dir, "hsperfdata_"));
        auto cache_dir = canonical_user_cache_dir();
        if (!cache_dir) return fail(std::move(cache_dir.error()));
        append_rule(profile, profile::kJavaCacheHead,
                    path_join(*cache_dir, "net.java.openjdk.java"));
    }
    return profile;
}

void finish_profile(SeatbeltProfile& profile, const PathPolicy& policy) {
    for (const auto& p : policy.granted_paths.paths()) {
        if (path_set_covers(policy.writable_paths, p)) continue;
        append_path_rule(profile, p, profile::kReadOnlyFolderHead, profile::kReadOnlyOtherHead);
    }
    for (const auto& p : policy.writable_paths.paths())
        append_path_rule(profile, p, profile::kReadWriteFolderHead, profile::kReadWriteOtherHead);
    profile.profile_text += profile::kClosingSection;
}

Result<ProfileCStrings> profile_to_c_strings(SeatbeltProfile profile) {
    auto text = c_string_copy(profile.profile_text);
    if (!text)
        return fail(std::move(text.error()).context("converting sandbox profile to C-string"));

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
