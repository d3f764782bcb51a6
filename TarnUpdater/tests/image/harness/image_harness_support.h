// What the image update's harness tests share: the fixed places in the private /Applications, the
// signing identities, launcher bundles made for the stand-in signatures, views of the state, and
// of the processes an update runs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "tests/support/updater_program.h"

namespace tarn::updater::testing::harness {

namespace fs = std::filesystem;

inline const fs::path applications = "/Applications";
inline const fs::path installed = "/Applications/Tarn (Gannet).app";
inline const std::string teamName = "Developer ID Application: Tarn Test (TARNTEST01)";
inline const std::string otherTeamName = "Developer ID Application: Other Maker (OTHERTEAM1)";

inline fs::path updaterBundle() {
    return fs::path(updaterProgram).parent_path().parent_path().parent_path();
}

// The install script's work folders in /Applications, with what is left in them.
inline std::string stagingFolders() {
    std::string found;
    for (const auto& entry : fs::directory_iterator(applications)) {
        if (entry.path().filename().native().starts_with(".tarn-update.") &&
            entry.path().filename() != ".tarn-update.lock") {
            found += entry.path().filename().native() + ":";
            for (const auto& inner : fs::recursive_directory_iterator(entry.path())) {
                found += " " + fs::relative(inner.path(), entry.path()).native();
            }
            found += "\n";
        }
    }
    return found;
}

// Every entry of a tree with its kind, mode, owner and content or link target.
inline std::string treeState(const fs::path& root) {
    std::map<std::string, std::string> entries;
    auto describeEntry = [](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            return std::string("missing");
        }
        std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (S_ISLNK(st.st_mode)) {
            return text + "-> " + fs::read_symlink(path).native();
        }
        if (S_ISREG(st.st_mode)) {
            return text + readFile(path);
        }
        return text;
    };
    entries[""] = describeEntry(root);
    if (fs::is_directory(root)) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            entries[fs::relative(entry.path(), root)] = describeEntry(entry.path());
        }
    }
    std::string state;
    for (const auto& [name, text] : entries) {
        state += name + ": " + text + "\n";
    }
    return state;
}

inline void runTool(const std::vector<std::string>& argv) {
    Finished done = Process(argv).wait();
    ASSERT_EQ(done.status, 0) << argv[0] << ": " << done.err;
}

// A launcher bundle: Info.plist, a start script naming its version, one resource, signed with
// identity (none: left unsigned).
inline void makeLauncher(const fs::path& bundle, const std::string& version,
                         const std::optional<std::string>& identity,
                         const std::string& resource = "r",
                         const std::optional<fs::path>& launchRecord = std::nullopt) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    writeFile(bundle / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>local.tarn.launcher</string>"
              "<key>CFBundleExecutable</key><string>Tarn (Gannet)</string>"
              "<key>CFBundleShortVersionString</key><string>" +
                  version + "</string></dict></plist>\n");
    writeFile(bundle / "Contents/MacOS/Tarn (Gannet)",
              "#!/bin/sh\necho " + version +
                  (launchRecord ? " > '" + launchRecord->native() + "'" : std::string()) + "\n");
    fs::permissions(bundle / "Contents/MacOS/Tarn (Gannet)", fs::perms(0755));
    writeFile(bundle / "Contents/Resources/resource", resource);
    if (identity) {
        runTool({"/usr/bin/codesign", "--force", "--sign", *identity, bundle.native()});
    }
}

// Opens scratch to every user and makes the stand-in keychain there, holding the team's signing
// identity, the one the signing tools use.
inline void useScratchKeychain(const fs::path& scratch) {
    fs::permissions(scratch, fs::perms(0755));
    ::setenv(mac::keychainVariable, (scratch / "keychain").c_str(), 1);
    ASSERT_TRUE(mac::addSigningIdentity(
        scratch / "keychain",
        {teamName, "TARNTEST01", mac::SignatureKind::DeveloperIDApplication}));
}

// A copy of the updater bundle in scratch/signed, signed by the team: the copy the install script
// is given. Its path.
inline fs::path signedUpdaterCopy(const fs::path& scratch) {
    const fs::path copy = scratch / "signed/Tarn Updater.app";
    fs::create_directories(copy.parent_path());
    fs::copy(updaterBundle(), copy, fs::copy_options::recursive);
    runTool({"/usr/bin/codesign", "--force", "--sign", teamName, copy.native()});
    return copy;
}

// The words a running process was started with; none once it is gone.
inline std::vector<std::string> commandLineOf(pid_t pid) {
    std::vector<std::string> words;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    return words;
}

inline bool processGone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

}  // namespace tarn::updater::testing::harness
