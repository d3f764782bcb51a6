// Stand-in for BSD chmod as the updater's scripts call it: -R, -P (no links followed, the
// default), -h (the link itself: Linux links have no mode, so nothing changes), -f, -N (remove
// the ACL, keeping the group bits the ACL hid, as macOS keeps them), octal and symbolic modes
// (u g o a, + - =, r w x X s t), and +a "WHO allow PERMS" (WHO a user, "group:NAME", or
// "everyone", kept as a named entry of the group "nogroup"). Refuses -R with -h as macOS does.
// Leaves out -H, -L, -v, -E, -C, -i, -I, deny entries, ACL inheritance flags and numbered ACL
// edits. For the harness it can also stop after looking at each entry ("chmod-entry" in
// TARN_TOOL_PAUSE).
#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/extended_acl.h"
#include "platform/harness_pause.h"
#include "tools/support/tool_output.h"

namespace {

namespace fs = std::filesystem;
// Changes modes and ACLs of files on Linux the way the updater's scripts expect from macOS chmod.
// The command line is reduced to one set of options plus a mode, an ACL entry or neither, and the
// remaining words are files, handled one by one, with -R walking the tree below them. For an
// entry, the ACL is removed first, then an ACL entry is added, then the mode is set. The helpers
// return false and leave a message in a string passed by reference; main prints it, goes on with
// the next file and exits with 1 at the end.
constexpr std::string_view tool = "chmod";
// Serves as the group id of a named ACL entry, so a grant to everyone is kept in the ACL instead
// of in the mode's bits for others.
constexpr gid_t everyoneGroup = 65534;

// main fills at most one of mode and aclEntry, and neither when removeAcl is set. recursive and
// linkItself are never both true by the time a file is touched.
struct Options {
    bool recursive = false;
    bool linkItself = false;
    bool quiet = false;
    bool removeAcl = false;
    std::optional<std::string> mode;
    std::optional<std::string> aclEntry;
};

// Works out the new mode from the text and the entry's current mode, or returns none when the text
// cannot be parsed. Octal text of up to four digits replaces the whole mode, so "755" turns 04755
// into 0755. Symbolic text is applied clause by clause to a running mode: "go-w" on 0666 selects
// 02077, removes 0022 and gives 0644.
std::optional<mode_t> appliedMode(const std::string& text, mode_t current, bool directory) {
    if (!text.empty() && text.find_first_not_of("01234567") == std::string::npos) {
        if (text.size() > 4) return std::nullopt;
        return static_cast<mode_t>(std::stoul(text, nullptr, 8));
    }
    mode_t mode = current & 07777;
    std::size_t at = 0;
    // The bound includes the end of the text so that a trailing comma, as in "u+x,", starts one
    // more clause, which finds no operator and is refused. Empty text is refused the same way.
    while (at <= text.size()) {
        mode_t who = 0;
        // Each letter selects its rwx bits together with the special bit it owns: setuid for u,
        // setgid for g. That is how "u+s" comes to set only 04000 although s stands for 06000.
        for (; at < text.size() && std::strchr("ugoa", text[at]) != nullptr; ++at) {
            switch (text[at]) {
                case 'u':
                    who |= 04700;
                    break;
                case 'g':
                    who |= 02070;
                    break;
                case 'o':
                    who |= 00007;
                    break;
                default:
                    who |= 06777;
                    break;
            }
        }
        if (who == 0) {
            // The umask can only be read by setting it, so it is set to 0 and put back at once.
            // Without a who letter the masked bits stay untouched: with umask 022, "+w" adds only
            // 0200.
            mode_t mask = ::umask(0);
            ::umask(mask);
            who = 06777 & ~(mask & 0777);
        }
        if (at >= text.size() || std::strchr("+-=", text[at]) == nullptr) return std::nullopt;
        // Several operators may share one who: "u=r+x" on 0755 gives 0455 and then 0555.
        while (at < text.size() && std::strchr("+-=", text[at]) != nullptr) {
            char op = text[at++];
            mode_t bits = 0;
            for (; at < text.size() && std::strchr("rwxXst", text[at]) != nullptr; ++at) {
                switch (text[at]) {
                    case 'r':
                        bits |= 0444;
                        break;
                    case 'w':
                        bits |= 0222;
                        break;
                    case 'x':
                        bits |= 0111;
                        break;
                    case 'X':
                        // X grants execute only to folders and to files that already have an
                        // execute bit: "a+rX" makes a 0600 file 0644 but a 0700 folder 0755.
                        if (directory || (mode & 0111) != 0) bits |= 0111;
                        break;
                    case 's':
                        bits |= 06000;
                        break;
                    default:
                        bits |= 01000;
                        break;
                }
            }
            // No who mask contains the sticky bit, so it is let through here explicitly; otherwise
            // "+t" would do nothing.
            mode_t affected = bits & (who | ((bits & 01000) != 0 ? 01000 : 0));
            if (op == '+') mode |= affected;
            if (op == '-') mode &= ~affected;
            // The selected bits are cleared before the new ones are set, special bits included:
            // "u=rw" on 04755 gives 0655.
            if (op == '=') mode = (mode & ~(who & 07777)) | affected;
        }
        if (at == text.size()) break;
        if (text[at] != ',') return std::nullopt;
        ++at;
    }
    return mode;
}

// Removes the entry's ACL; the group bits become the group entry's rights again, as on macOS.
bool removeAcl(const fs::path& path, const struct stat& status, std::string& error) {
    // Linux symbolic links carry no ACL, so there is nothing to remove and the link counts as
    // done.
    if (S_ISLNK(status.st_mode)) return true;
    std::optional<mode_t> groupBits;
    if (acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS); acl != nullptr) {
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1;
             which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            acl_permset_t permissions;
            if (::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_GROUP_OBJ &&
                ::acl_get_permset(entry, &permissions) == 0) {
                // While an ACL has a mask, the group bits in st_mode show that mask, not the
                // rights of the owning group. The real rights stand in the ACL_GROUP_OBJ entry and
                // must be read before the ACL is gone.
                groupBits = static_cast<mode_t>(
                    ((::acl_get_perm(permissions, ACL_READ) == 1) ? 040 : 0) |
                    ((::acl_get_perm(permissions, ACL_WRITE) == 1) ? 020 : 0) |
                    ((::acl_get_perm(permissions, ACL_EXECUTE) == 1) ? 010 : 0));
            }
        }
        ::acl_free(acl);
    }
    acl_t empty = ::acl_init(0);
    int removed =
        tarn::platform::acl_set_link_np(path.c_str(), tarn::platform::ACL_TYPE_EXTENDED, empty);
    ::acl_free(empty);
    if (removed != 0)
        return error = path.string() + ": Failed to clear ACL on file: " + std::strerror(errno),
               false;
    // This has to follow the removal, since chmod on a file with an ACL mask changes the mask.
    // With mode 0770 and a group entry of r--, 0770 & 07707 leaves 0700, and adding 040 gives
    // 0740. When the ACL could not be read, the mode is left alone.
    if (groupBits) ::chmod(path.c_str(), (status.st_mode & 07707) | *groupBits);
    return true;
}

// Adds one "WHO allow PERMS" entry to the ACL the file already has. The caller must skip symbolic
// links, because acl_get_file and acl_set_file follow them.
bool addAclEntry(const fs::path& path, const std::string& text, std::string& error) {
    auto fault = [&](const std::string& why) {
        return error = "Invalid ACL entry \"" + text + "\": " + why, false;
    };
    std::size_t allow = text.find(" allow ");
    if (allow == std::string::npos) return fault("only allow entries are supported");
    std::string who = text.substr(0, allow);
    // 7 is the length of " allow " with both spaces.
    std::string rights = text.substr(allow + 7);
    acl_tag_t tag = ACL_USER;
    id_t id = 0;
    if (who == "everyone") {
        tag = ACL_GROUP;
        id = everyoneGroup;
    } else if (who.starts_with("group:")) {
        group* entry = getgrnam(who.c_str() + 6);
        if (entry == nullptr) return fault("unknown group");
        tag = ACL_GROUP;
        id = entry->gr_gid;
    } else {
        std::string name = who.starts_with("user:") ? who.substr(5) : who;
        passwd* entry = getpwnam(name.c_str());
        if (entry == nullptr) return fault("unknown user");
        id = entry->pw_uid;
    }
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) return error = path.string() + ": " + std::strerror(errno), false;
    acl_entry_t entry;
    acl_permset_t permissions;
    // The chain stops at the first failure, and then neither the rights loop nor acl_set_file
    // runs. acl_create_entry takes the address of acl because it may move the ACL to new memory.
    bool ok = ::acl_create_entry(&acl, &entry) == 0 && ::acl_set_tag_type(entry, tag) == 0 &&
              ::acl_set_qualifier(entry, &id) == 0 && ::acl_get_permset(entry, &permissions) == 0 &&
              ::acl_clear_perms(permissions) == 0;
    for (std::size_t start = 0; ok && start <= rights.size();) {
        std::size_t comma = rights.find(',', start);
        std::string right =
            rights.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The many macOS rights fold into the three that a POSIX ACL knows, so "read,writeattr"
        // ends up as rw-. An empty right, as after a trailing comma, is refused as unsupported,
        // and nothing is written to the file.
        if (right == "read" || right == "readattr" || right == "readextattr" || right == "list") {
            ::acl_add_perm(permissions, ACL_READ);
        } else if (right == "write" || right == "append" || right == "delete" ||
                   right == "add_file" || right == "writeattr" || right == "writeextattr") {
            ::acl_add_perm(permissions, ACL_WRITE);
        } else if (right == "execute" || right == "search") {
            ::acl_add_perm(permissions, ACL_EXECUTE);
        } else {
            ::acl_free(acl);
            return fault("unsupported right " + right);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // An ACL with a named entry needs a mask. Recalculating it covers the rights just added, so
    // they take effect, and it can also change the group bits that stat shows.
    ok = ok && ::acl_set_permset(entry, permissions) == 0 && ::acl_calc_mask(&acl) == 0 &&
         ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    // acl_free may overwrite errno, so it is saved for the message first.
    int saved = errno;
    ::acl_free(acl);
    if (!ok) return error = path.string() + ": " + std::strerror(saved), false;
    return true;
}

// With followLink a link stands for its target, and a dangling link is an error. Without it the
// link itself is looked at, and the steps below leave it unchanged and report success.
bool changeOne(const fs::path& path, const Options& options, bool followLink, std::string& error) {
    struct stat status {};
    if ((followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
        return error = path.string() + ": " + std::strerror(errno), false;
    }
    // Like BSD chmod, the entry is looked at, then changed by its name; the harness can stop here.
    tarn::platform::pauseWhenRequested("chmod-entry", {path.string()});
    if (options.removeAcl && !removeAcl(path, status, error)) return false;
    if (options.aclEntry && !S_ISLNK(status.st_mode) &&
        !addAclEntry(path, *options.aclEntry, error))
        return false;
    if (options.mode && !S_ISLNK(status.st_mode)) {
        if (options.removeAcl) ::lstat(path.c_str(), &status);
        // The mode is worked out per entry because symbolic text depends on the entry's own mode
        // and kind. Malformed text is therefore noticed only here, after any ACL step.
        auto mode = appliedMode(*options.mode, status.st_mode, S_ISDIR(status.st_mode));
        if (!mode) return error = "Invalid file mode: " + *options.mode, false;
        if (::chmod(path.c_str(), *mode) != 0)
            return error = path.string() + ": " + std::strerror(errno), false;
    }
    return true;
}

// Changes a folder before its contents, so a mode that takes away the caller's right to read the
// folder makes the walk below it fail. The first error ends the walk of this operand, and entries
// changed before it stay changed.
bool changeTree(const fs::path& path, const Options& options, std::string& error) {
    if (!changeOne(path, options, false, error)) return false;
    struct stat status {};
    // lstat keeps the walk from entering folders through symbolic links. An entry that can no
    // longer be looked at counts as done, since its own change succeeded.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return true;
    std::error_code code;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, code)) {
        if (!changeTree(entry.path(), options, error)) return false;
    }
    // If the folder cannot be opened, the loop runs zero times and only code tells this apart from
    // an empty folder.
    if (code) return error = path.string() + ": " + code.message(), false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tarn::tools::recordInvocation(argc, argv);
    tarn::tools::pauseAtExitWhenAsked(argc, argv);
    std::vector<std::string> arguments = tarn::tools::argumentsOf(argc, argv);
    Options options;
    std::size_t at = 0;
    for (; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--") {
            ++at;
            break;
        }
        // A word with any other letter ends the options, so a symbolic mode that starts with a
        // dash, such as "-w", is taken as the mode. P is accepted but sets nothing, because the
        // tree walk never follows links.
        if (argument.size() < 2 || argument.front() != '-' ||
            argument.find_first_not_of("RPhfN", 1) != std::string::npos)
            break;
        for (char flag : argument.substr(1)) {
            if (flag == 'R') options.recursive = true;
            if (flag == 'h') options.linkItself = true;
            if (flag == 'f') options.quiet = true;
            if (flag == 'N') options.removeAcl = true;
        }
    }
    if (options.recursive && options.linkItself) {
        return tarn::tools::fail(tool, "the -R and -h options may not be specified together.");
    }
    // With -N no mode is read, and the next word is already a file, as in "chmod -N .".
    if (!options.removeAcl) {
        if (at >= arguments.size())
            return tarn::tools::fail(tool, "usage: chmod [-fhNRP] mode|+a entry file ...");
        if (arguments[at] == "+a") {
            if (++at >= arguments.size()) return tarn::tools::fail(tool, "+a needs an entry");
            options.aclEntry = arguments[at++];
        } else {
            options.mode = arguments[at++];
        }
    }
    if (at >= arguments.size())
        return tarn::tools::fail(tool, "usage: chmod [-fhNRP] mode|+a entry file ...");
    int status = 0;
    for (; at < arguments.size(); ++at) {
        std::string error;
        // Under -R even an operand that is itself a link is not followed; without -R it is
        // followed unless -h was given.
        bool done = options.recursive
                        ? changeTree(arguments[at], options, error)
                        : changeOne(arguments[at], options, !options.linkItself, error);
        if (!done) {
            // -f silences only the message; the exit status still becomes 1.
            if (!options.quiet) tarn::tools::fail(tool, error);
            status = 1;
        }
    }
    return status;
}
