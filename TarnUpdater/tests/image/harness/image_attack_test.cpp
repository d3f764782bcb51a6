// A second local user in "admin", who may rename any entry of /Applications, against real image
// updates run beside it in the harness, by root (the administrator prompt) or by the test user. The
// attacker waits for the step it races (a stand-in tool pausing on its way out, the helper copy
// waiting for the update lock) and then exchanges the work folder with one of its own or with a
// folder of the system's, or another application with the installed launcher, or holds the lock
// past the script's time limit. Whatever it does, none of its code runs as anyone else, nothing of
// anyone else's is changed, the installed launcher is either untouched or exactly the checked,
// signed image, and a timed-out update leaves no work folder and installs nothing later. Run as
// root.
#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/code_signature.h"
#include "src/core/commands.h"
#include "src/identity/identity.h"
#include "src/scripts/image_install_script.h"
#include "tests/image/harness/image_harness_support.h"
#include "tests/support/updater_program.h"

namespace tarn::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::harness;
using testing::eventually;
using testing::Finished;
using testing::Process;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Races are won or lost in one step; a few attempts each show it is no luck of timing.
constexpr int attempts = 3;
// Long enough for the script to reach the step that the test holds it at.
constexpr auto scriptTimeLimit = std::chrono::seconds(4);
const fs::path decoy = "/Applications/tarn-decoy";
const fs::path lockFile = "/Applications/.tarn-update.lock";
const std::string unsafeStaging =
    "Tarn image replacement failed: ImageUpdateError(message: \"Unsafe updater staging "
    "directory\")";

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

Account account(const char* name) {
    const passwd* entry = ::getpwnam(name);
    if (entry == nullptr) return {};
    return {name, entry->pw_uid, entry->pw_gid};
}

// A stand-in tool stopped on its way out (see the tools' pause hook): its pid and its words.
struct Pause {
    pid_t pid = 0;
    std::vector<std::string> words;  // the tool's name, then its arguments
};

// The helper copy replacing the image staged at source, when it runs.
std::optional<pid_t> replacingCopy(const fs::path& source) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        std::vector<std::string> words = commandLineOf(pid);
        if (words.size() >= 5 && words[1] == "--replace-image" && words[2] == source.native()) {
            return pid;
        }
    }
    return std::nullopt;
}

class ImageAttackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::geteuid(), 0u) << "runs as the harness's root";
        ASSERT_TRUE(fs::is_directory("/private/tmp")) << "run inside the harness";
        victim_ = account("tarn-test");
        attacker_ = account("tarn-attacker");
        ASSERT_NE(victim_.uid, 0u);
        ASSERT_NE(attacker_.uid, 0u) << "the harness makes the attacker";
        ASSERT_NO_FATAL_FAILURE(useScratchKeychain(scratch_.path()));
        updater_ = signedUpdaterCopy(scratch_.path());
        makeLauncher(payload(), "1.2.394", teamName, "new resource");
        auto hash = codeHash(payload());
        ASSERT_TRUE(hash);
        payloadHash_ = *hash;
        for (const fs::path& shared : {pauses(), scratch_ / "markers", scratch_ / "lock"}) {
            fs::create_directories(shared);
            fs::permissions(shared, fs::perms(0777));
        }
        fs::copy_file(TARN_IMAGE_ATTACKER, attackerProgram());
        fs::permissions(attackerProgram(), fs::perms(0755));
    }

    void TearDown() override { clearApplications(); }

    fs::path payload() const { return scratch_ / "staging/mac-delta-1/Tarn.app"; }
    fs::path pauses() const { return scratch_ / "pause"; }
    fs::path marker() const { return scratch_ / "markers/ran"; }
    fs::path attackerProgram() const { return scratch_ / "attacker"; }

    static void clearApplications() {
        for (const auto& entry : fs::directory_iterator(applications)) fs::remove_all(entry.path());
    }

    // /Applications with only the installed launcher 1.2.393, owned as after the hand-over; no
    // pause of an earlier run left.
    void freshApplications(bool asUser) {
        clearApplications();
        for (const auto& entry : fs::directory_iterator(pauses())) fs::remove(entry.path());
        makeLauncher(installed, "1.2.393", teamName);
        if (asUser) {
            ASSERT_EQ(::chown(installed.c_str(), victim_.uid, victim_.gid), 0);
            for (const auto& entry : fs::recursive_directory_iterator(installed)) {
                ASSERT_EQ(::lchown(entry.path().c_str(), victim_.uid, victim_.gid), 0);
            }
        }
        before_ = treeState(installed);
    }

    static std::vector<std::string> as(const Account& user, std::vector<std::string> command) {
        std::vector<std::string> words = {"/usr/bin/setpriv",
                                          "--reuid=" + std::to_string(user.uid),
                                          "--regid=" + std::to_string(user.gid),
                                          "--groups=" + std::to_string(user.gid),
                                          "--inh-caps=-all",
                                          "--"};
        words.insert(words.end(), command.begin(), command.end());
        return words;
    }

    // The image install script for the update 1.2.393 to 1.2.394, run by root or by the user.
    std::vector<std::string> installCommand(bool asUser) const {
        std::string script = imageInstallCommand(
            payload().native(), installed.native(), "0.2.0.394", updater_.native(),
            codeHash(updater_).value_or(""), asUser ? victim_.name : "root");
        std::vector<std::string> shell = {"/bin/sh", "-c", script};
        return asUser ? as(victim_, shell) : shell;
    }

    void attack(std::vector<std::string> words) {
        words.insert(words.begin(), attackerProgram().native());
        Finished done = Process(as(attacker_, words)).wait();
        ASSERT_EQ(done.status, 0) << done.err;
    }

    // The one work folder of the install script in /Applications, once there is one.
    static std::optional<fs::path> workFolder() {
        for (const auto& entry : fs::directory_iterator(applications)) {
            const std::string name = entry.path().filename();
            if (name.starts_with(".tarn-update.") && entry.path() != lockFile) return entry.path();
        }
        return std::nullopt;
    }

    // Tools paused on their way out that have not been seen before.
    std::vector<Pause> newPauses(std::set<pid_t>& seen) const {
        std::vector<Pause> found;
        for (const auto& entry : fs::directory_iterator(pauses())) {
            if (entry.path().extension() != ".paused") continue;
            pid_t pid = static_cast<pid_t>(std::stol(entry.path().stem().native()));
            if (!seen.insert(pid).second) continue;
            Pause pause{pid, {}};
            std::istringstream lines(readFile(entry.path()));
            for (std::string line; std::getline(lines, line);) pause.words.push_back(line);
            found.push_back(pause);
        }
        return found;
    }

    void resume(const Pause& pause) const {
        writeFile(pauses() / (std::to_string(pause.pid) + ".go"), "");
    }

    // Until the update ends: every pausing tool goes on at once, except that when the first one
    // that `step` picks has done its work, the attacker makes its `move` before it goes on.
    Finished raceUpdate(bool asUser, const std::string& tool,
                        const std::function<bool(const Pause&)>& step,
                        const std::function<void()>& move) {
        Process update(installCommand(asUser),
                       {"TARN_TOOL_PAUSE=" + tool, "TARN_TOOL_PAUSE_DIR=" + pauses().native()});
        std::set<pid_t> seen;
        bool moved = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (update.running() && std::chrono::steady_clock::now() < deadline) {
            for (const Pause& pause : newPauses(seen)) {
                if (!moved && step(pause)) {
                    move();
                    moved = true;
                }
                resume(pause);
            }
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(moved) << "the raced step never came";
        return update.wait();
    }

    // The lock file, held by the attacker from a read-only descriptor until release().
    std::unique_ptr<Process> attackerHoldsTheLock() {
        writeFile(lockFile, "");
        fs::permissions(lockFile, fs::perms(0644));
        fs::remove(scratch_ / "lock/ready");
        fs::remove(scratch_ / "lock/release");
        auto holder = std::make_unique<Process>(as(
            attacker_, {attackerProgram().native(), "hold-lock", lockFile.native(),
                        (scratch_ / "lock/ready").native(), (scratch_ / "lock/release").native()}));
        EXPECT_TRUE(eventually([&] { return fs::exists(scratch_ / "lock/ready"); }, 10s));
        return holder;
    }

    void release(Process& holder) {
        writeFile(scratch_ / "lock/release", "");
        EXPECT_EQ(holder.wait().status, 0);
    }

    // The helper copy of the running update, once it waits for the update lock.
    std::optional<pid_t> copyWaitingForTheLock(fs::path& work) {
        std::optional<pid_t> copy;
        bool waiting = eventually(
            [&] {
                std::optional<fs::path> found = workFolder();
                if (!found) return false;
                work = *found;
                copy = replacingCopy(work / "new.app");
                return copy && testing::blockedInFlock(*copy);
            },
            30s);
        if (!waiting) return std::nullopt;
        return copy;
    }

    void expectNoAttackerCodeRan() {
        EXPECT_FALSE(fs::exists(marker()))
            << "the attacker's program ran as user id " << readFile(marker());
    }

    void expectInstalledUntouchedOrTheCheckedImage() {
        if (treeState(installed) == before_) return;
        auto signature = mac::validateSignature(installed);
        ASSERT_TRUE(signature) << "the installed launcher is neither untouched nor signed";
        EXPECT_EQ(signature->hashHex(), payloadHash_)
            << "the installed launcher is neither untouched nor the checked image";
    }

    Account victim_;
    Account attacker_;
    TempDir scratch_;
    fs::path updater_;
    std::string payloadHash_;
    std::string before_;
};

// ---- The work folder exchanged while the script checks what it then starts ----

struct ScriptRace {
    const char* name;
    bool asUser;
    const char* tool;
    std::function<bool(const Pause&)> step;
};

bool helpersCodesign(const Pause& pause) {
    return pause.words.size() > 1 && pause.words.back().ends_with("helper.app") &&
           std::find(pause.words.begin(), pause.words.end(), "--test-requirement") !=
               pause.words.end() &&
           pause.words[pause.words.size() - 2].find("cdhash") != std::string::npos;
}

bool helpersChmod(const Pause& pause) { return pause.words.size() > 1 && pause.words[1] == "755"; }

class ImageAttackScriptTest : public ImageAttackTest,
                              public ::testing::WithParamInterface<ScriptRace> {};

TEST_P(ImageAttackScriptTest, TheCopyThatRunsIsTheCopyThatWasChecked) {
    const ScriptRace& race = GetParam();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(race.asUser);
        attack({"decoy", decoy.native(), marker().native()});
        std::optional<fs::path> work;
        Finished done = raceUpdate(race.asUser, race.tool, race.step, [&] {
            work = workFolder();
            ASSERT_TRUE(work);
            attack({"exchange", work->native(), decoy.native()});
        });
        expectNoAttackerCodeRan();
        ASSERT_TRUE(work);
        EXPECT_EQ(readFile(*work / "new.app/Contents/Resources/resource"), "attacker")
            << "what now bears the work folder's name was removed";
        expectInstalledUntouchedOrTheCheckedImage();
        EXPECT_EQ(done.status, 65) << done.err;
        EXPECT_NE(done.err.find(unsafeStaging), std::string::npos) << done.err;
        EXPECT_EQ(treeState(installed), before_);
    }
}

INSTANTIATE_TEST_SUITE_P(Races, ImageAttackScriptTest,
                         ::testing::Values(ScriptRace{"AsRootAfterTheHelpersCodesign", false,
                                                      "codesign", helpersCodesign},
                                           ScriptRace{"AsRootAfterTheHelperIsMadeExecutable", false,
                                                      "chmod", helpersChmod},
                                           ScriptRace{"AsTheUserAfterTheHelperIsMadeExecutable",
                                                      true, "chmod", helpersChmod}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The work folder exchanged while the helper copy waits for the update lock ----

class ImageAttackLockTest : public ImageAttackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ImageAttackLockTest, WhatIsInstalledIsWhatWasChecked) {
    const bool asUser = GetParam();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(asUser);
        attack({"decoy", decoy.native(), marker().native()});
        std::unique_ptr<Process> holder = attackerHoldsTheLock();
        Process update(installCommand(asUser));
        fs::path work;
        ASSERT_TRUE(copyWaitingForTheLock(work)) << "the helper copy never waited for the lock";
        attack({"exchange", work.native(), decoy.native()});
        release(*holder);
        Finished done = update.wait();
        expectNoAttackerCodeRan();
        expectInstalledUntouchedOrTheCheckedImage();
        EXPECT_EQ(done.status, 65) << done.err;
        EXPECT_NE(done.err.find(unsafeStaging), std::string::npos) << done.err;
        EXPECT_EQ(treeState(installed), before_);
    }
}

INSTANTIATE_TEST_SUITE_P(Users, ImageAttackLockTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsTheUser" : "AsRoot"; });

// ---- Another application renamed onto the installed launcher's name after its checks ----

// A root-owned application of another maker: taken for the installed launcher, it would be swapped
// into the work folder and removed with it, or its version would decide the update.
const fs::path rootTool = "/Applications/Root Tool.app";

void makeRootTool(const std::string& version) {
    fs::create_directories(rootTool / "Contents");
    writeFile(rootTool / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>local.other.tool</string>"
              "<key>CFBundleShortVersionString</key><string>" +
                  version + "</string></dict></plist>\n");
    writeFile(rootTool / "Contents/marker", "root tool");
}

// The replacing copy's check of the installed launcher (neither the script's check of the helper
// nor the copy's of the new image).
bool installedLaunchersCodesign(const Pause& pause) {
    return pause.words.size() > 1 && !helpersCodesign(pause) && pause.words.back() != "new.app";
}

struct DestinationRace {
    const char* name;
    std::string toolVersion;
    bool newImageInstalled;  // the installed launcher is already the new image
    int status;
    std::string failure;  // in standard error, when the update fails
};

class ImageAttackDestinationTest : public ImageAttackTest,
                                   public ::testing::WithParamInterface<DestinationRace> {};

// After the copy's codesign of the installed launcher, the attacker exchanges another application
// with it. Afterwards both are whole, each at the name the attacker gave it, and the launcher that
// was checked alone decided the outcome.
TEST_P(ImageAttackDestinationTest, TheCheckedLauncherDecidesAndTheOtherApplicationStaysWhole) {
    const DestinationRace& race = GetParam();
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(false);
        if (race.newImageInstalled) {
            fs::remove_all(installed);
            fs::copy(payload(), installed, fs::copy_options::recursive);
            before_ = treeState(installed);
        }
        makeRootTool(race.toolVersion);
        const std::string toolBefore = treeState(rootTool);
        Finished done = raceUpdate(false, "codesign", installedLaunchersCodesign, [&] {
            attack({"exchange", installed.native(), rootTool.native()});
        });
        EXPECT_EQ(treeState(installed), toolBefore)
            << "the application renamed onto the launcher's name is not whole there";
        EXPECT_EQ(treeState(rootTool), before_)
            << "the launcher that was checked, where the attacker moved it, was changed";
        EXPECT_EQ(done.status, race.status) << done.err;
        if (race.status == 0) {
            EXPECT_EQ(done.err, "");
        } else {
            EXPECT_NE(done.err.find(race.failure), std::string::npos) << done.err;
        }
        EXPECT_EQ(stagingFolders(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Races, ImageAttackDestinationTest,
    ::testing::Values(
        // The update goes on to the exchange, finds the other application swapped out, undoes it.
        DestinationRace{"OlderApplication", "1.0.0", false, 65, unsafeStaging},
        // Only the checked launcher's version counts, not that of what bears its name.
        DestinationRace{"NewerApplication", "9.9.9", false, 65, unsafeStaging},
        // The checked launcher is already the new image: nothing to do, whatever bears its name.
        DestinationRace{"ApplicationOfTheSameVersion", "1.2.394", true, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- After the checks: the hand-over, the lock's mode and the undo act on what was checked ----

// A file with its folders, given its mode.
void writeFileWithMode(const fs::path& path, const std::string& text, fs::perms mode) {
    fs::create_directories(path.parent_path());
    writeFile(path, text);
    fs::permissions(path, mode);
}

// The permission bits of an entry, not following a link, as four octal digits.
std::string modeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// For these fixtures the stand-in renameatx_np (the exchange and its undo) and the stand-in chmod
// (after looking at each entry) may pause too. A pause of one process may come again once it went
// on, so a pause is new while it has no "go".
class ImageAttackAfterTheChecksTest : public ImageAttackTest {
  protected:
    void TearDown() override {
        if (consoleMounted_) ::umount("/dev/console");
        ImageAttackTest::TearDown();
    }

    struct Step {
        std::function<bool(const Pause&)> at;
        std::function<void()> move;
    };

    std::vector<Pause> waitingPauses() const {
        std::vector<Pause> found;
        for (const auto& entry : fs::directory_iterator(pauses())) {
            if (entry.path().extension() != ".paused") continue;
            fs::path go = entry.path();
            if (fs::exists(go.replace_extension(".go"))) continue;
            Pause pause{static_cast<pid_t>(std::stol(entry.path().stem().native())), {}};
            std::istringstream lines(readFile(entry.path()));
            for (std::string line; std::getline(lines, line);) pause.words.push_back(line);
            if (!pause.words.empty()) found.push_back(pause);
        }
        return found;
    }

    // Runs the script as root, the invoking user being owner, until it ends: every pause goes on
    // at once, except that at the first pause that the next step picks, its move is made first.
    // Gives how many steps were made.
    std::pair<Finished, std::size_t> raceSteps(const std::string& owner, const std::string& pausing,
                                               const std::vector<Step>& steps) {
        std::string script =
            imageInstallCommand(payload().native(), installed.native(), "0.2.0.394",
                                updater_.native(), codeHash(updater_).value_or(""), owner);
        Process update({"/bin/sh", "-c", script},
                       {"TARN_TOOL_PAUSE=" + pausing, "TARN_TOOL_PAUSE_DIR=" + pauses().native()});
        std::size_t made = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (update.running() && std::chrono::steady_clock::now() < deadline) {
            for (const Pause& pause : waitingPauses()) {
                if (made < steps.size() && steps[made].at(pause)) {
                    steps[made].move();
                    ++made;
                }
                resume(pause);
            }
            std::this_thread::sleep_for(2ms);
        }
        return {update.wait(), made};
    }

    void consoleOwnedBy(const Account& user) {
        const fs::path console = scratch_ / "console";
        writeFile(console, "");
        ASSERT_EQ(::chown(console.c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(::mount(console.c_str(), "/dev/console", nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        consoleMounted_ = true;
    }

    // Each entry of the tree that is not the user's and group admin's with the hand-over's mode.
    static std::string notHandedOver(const fs::path& tree, const Account& user) {
        std::string misses;
        auto check = [&](const fs::path& path) {
            struct stat st {};
            ::lstat(path.c_str(), &st);
            mode_t wanted = S_ISDIR(st.st_mode) || (st.st_mode & 0111) != 0 ? 0755 : 0644;
            if (st.st_uid != user.uid || st.st_gid != user.gid ||
                (!S_ISLNK(st.st_mode) && (st.st_mode & 07777) != wanted)) {
                misses += path.native() + "\n";
            }
        };
        check(tree);
        for (const auto& entry : fs::recursive_directory_iterator(tree)) check(entry.path());
        return misses;
    }

    // Whether a tree in this state lies anywhere in /Applications or in a folder there.
    static bool treeKeptSomewhere(const std::string& state) {
        for (const auto& entry : fs::directory_iterator(applications)) {
            if (treeState(entry.path()) == state) return true;
            if (!entry.is_directory() || entry.is_symlink()) continue;
            for (const auto& inner : fs::directory_iterator(entry.path())) {
                if (treeState(inner.path()) == state) return true;
            }
        }
        return false;
    }

    bool consoleMounted_ = false;
};

bool exchangeOfTheImage(const Pause& pause) { return pause.words[0] == "renameatx_np"; }

bool theLauncherWasChecked(const Pause& pause) {
    return pause.words[0] == "codesign" && installedLaunchersCodesign(pause);
}

// A root-owned application with a private folder and a file only root may read.
const fs::path rootApp = "/Applications/Root App.app";

void makeRootApp() {
    writeFileWithMode(rootApp / "Contents/secret", "root secret", fs::perms(0600));
    fs::permissions(rootApp, fs::perms(0700));
    fs::permissions(rootApp / "Contents", fs::perms(0700));
}

class ImageAttackHandOverTest : public ImageAttackAfterTheChecksTest {};

struct HandOverCase {
    const char* name;
    bool consoleIsTheUser;
    bool startedByTheUser;
    bool sameImage;
    bool handedOver;
};

TEST_F(ImageAttackHandOverTest, WithoutAnAttackerOnlyTheConsoleUserWhoStartedItGetsTheApplication) {
    for (const HandOverCase& run :
         {HandOverCase{"the console user started it", true, true, false, true},
          HandOverCase{"the same image again", true, true, true, true},
          HandOverCase{"another user is on the console", false, true, false, false},
          HandOverCase{"the console user did not start it", true, false, false, false}}) {
        SCOPED_TRACE(run.name);
        freshApplications(false);
        if (run.sameImage) {
            fs::remove_all(installed);
            fs::copy(payload(), installed, fs::copy_options::recursive);
        }
        if (consoleMounted_) ::umount("/dev/console");
        consoleOwnedBy(run.consoleIsTheUser ? victim_ : account("root"));
        auto [done, made] = raceSteps(run.startedByTheUser ? victim_.name : "root", "", {});
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(done.err, "");
        auto signature = mac::validateSignature(installed);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->hashHex(), payloadHash_);
        const std::string misses = notHandedOver(installed, victim_);
        if (run.handedOver) {
            EXPECT_EQ(misses, "");
        } else {
            // As the copy left it: root's, with the image's own modes.
            EXPECT_EQ(notHandedOver(installed, account("root")), "");
        }
        EXPECT_EQ(modeOf(lockFile), "0644");
        EXPECT_EQ(stagingFolders(), "");
    }
}

// The attacker renames a root-owned application onto the launcher's name as soon as the new image
// is swapped in: the hand-over gives the checked image to the user, wherever it now lies, and
// leaves the other application as it was.
TEST_F(ImageAttackHandOverTest, AnApplicationRenamedOntoTheNameKeepsEveryOwnerAndMode) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(false);
        makeRootApp();
        const std::string appBefore = treeState(rootApp);
        if (!consoleMounted_) consoleOwnedBy(victim_);
        auto [done, made] =
            raceSteps(victim_.name, "renameatx_np",
                      {{exchangeOfTheImage, [&] {
                            attack({"exchange", installed.native(), rootApp.native()});
                        }}});
        EXPECT_EQ(made, 1u) << "the exchange never came";
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(treeState(installed), appBefore) << "the application at the launcher's name";
        auto signature = mac::validateSignature(rootApp);
        ASSERT_TRUE(signature) << "the checked image, where the attacker moved it";
        EXPECT_EQ(signature->hashHex(), payloadHash_);
        EXPECT_EQ(notHandedOver(rootApp, victim_), "");
        EXPECT_EQ(stagingFolders(), "");
    }
}

// The attacker's own open tree renamed onto the name, whose file it swaps for a link to a file of
// root's outside /Applications while the tree is walked: that file keeps its mode.
TEST_F(ImageAttackHandOverTest, ALinkSwappedInDuringTheWalkLeavesItsTargetAsItWas) {
    const fs::path secret = scratch_ / "secret";
    const fs::path tree = "/Applications/Attacker.app";
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(false);
        writeFileWithMode(secret, "root secret", fs::perms(0600));
        writeFileWithMode(tree / "Contents/bait", "bait", fs::perms(0666));
        fs::create_symlink(secret, tree / "Contents/bait-link");
        for (const fs::path& path : {tree, tree / "Contents"})
            fs::permissions(path, fs::perms(0777));
        for (const fs::path& path :
             {tree, tree / "Contents", tree / "Contents/bait", tree / "Contents/bait-link"}) {
            ASSERT_EQ(::lchown(path.c_str(), attacker_.uid, attacker_.gid), 0);
        }
        if (!consoleMounted_) consoleOwnedBy(victim_);
        const fs::path bait = installed / "Contents/bait";
        auto [done, made] = raceSteps(
            victim_.name, "renameatx_np,chmod-entry",
            {{exchangeOfTheImage,
              [&] {
                  attack({"exchange", installed.native(), tree.native()});
              }},
             {[&](const Pause& pause) {
                  return pause.words[0] == "chmod-entry" && pause.words[1] == bait.native();
              },
              [&] {
                  attack({"exchange", bait.native(), (installed / "Contents/bait-link").native()});
              }}});
        EXPECT_GE(made, 1u) << "the exchange never came";
        EXPECT_EQ(done.status, 0) << done.err;
        EXPECT_EQ(modeOf(secret), "0600");
        EXPECT_EQ(readFile(secret), "root secret");
        auto signature = mac::validateSignature(tree);
        ASSERT_TRUE(signature) << "the checked image, where the attacker moved it";
        EXPECT_EQ(notHandedOver(tree, victim_), "");
    }
}

// A root file renamed onto the lock's name, before the update or while the copy holds the lock,
// keeps its mode; the update goes on.
class ImageAttackLockModeTest : public ImageAttackAfterTheChecksTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(ImageAttackLockModeTest, ARootFileRenamedOntoTheLocksNameKeepsItsMode) {
    const bool whileHeld = GetParam();
    const fs::path rootFile = "/Applications/Root Secret";
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(false);
        writeFileWithMode(lockFile, "", fs::perms(0644));
        writeFileWithMode(rootFile, "root secret", fs::perms(0600));
        std::function<void()> swap = [&] {
            attack({"exchange", lockFile.native(), rootFile.native()});
        };
        if (!whileHeld) swap();
        auto [done, made] =
            raceSteps("root", "codesign",
                      {{theLauncherWasChecked, whileHeld ? swap : std::function<void()>([] {})}});
        EXPECT_EQ(made, 1u) << "the copy never checked the launcher";
        EXPECT_EQ(done.status, 0) << done.err;
        const fs::path secret = readFile(lockFile) == "root secret" ? lockFile : rootFile;
        EXPECT_EQ(readFile(secret), "root secret");
        EXPECT_EQ(modeOf(secret), "0600");
        auto signature = mac::validateSignature(installed);
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->hashHex(), payloadHash_);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, ImageAttackLockModeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WhileHeld" : "Before"; });

// The attacker swaps another application onto the launcher's name after its check, so that the
// copy undoes its exchange, and a second root-owned application onto the name before the undo:
// that one is kept, and the run fails as unsafe.
class ImageAttackUndoTest : public ImageAttackAfterTheChecksTest {};

TEST_F(ImageAttackUndoTest, AForeignTreeSwappedInBeforeTheUndoIsKept) {
    const fs::path other = "/Applications/Root Other.app";
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(false);
        makeRootTool("1.0.0");
        writeFileWithMode(other / "Contents/marker", "root other", fs::perms(0600));
        const std::string otherBefore = treeState(other);
        auto [done, made] =
            raceSteps("root", "codesign,renameatx_np",
                      {{theLauncherWasChecked,
                        [&] {
                            attack({"exchange", installed.native(), rootTool.native()});
                        }},
                       {exchangeOfTheImage, [&] {
                            attack({"exchange", installed.native(), other.native()});
                        }}});
        EXPECT_EQ(made, 2u) << "the raced steps never came";
        EXPECT_EQ(done.status, 65) << done.err;
        EXPECT_NE(done.err.find(unsafeStaging), std::string::npos) << done.err;
        EXPECT_TRUE(treeKeptSomewhere(otherBefore)) << "the other application was removed";
        EXPECT_NE(stagingFolders(), "") << "the work folder that holds it was removed";
    }
}

// ---- Another folder renamed onto the work folder's name before the script enters it ----

// A root-owned folder of the system's, with content and an access control list of its own.
const fs::path rootFolder = "/Applications/Root Folder";

void makeRootFolder() {
    fs::create_directories(rootFolder / "new.app");
    writeFile(rootFolder / "marker", "root folder");
    writeFile(rootFolder / "new.app/marker", "root folder's own");
    acl_t acl = ::acl_from_text("u::rwx,u:tarn-test:r-x,g::r-x,m::r-x,o::r-x");
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(::acl_set_file(rootFolder.c_str(), ACL_TYPE_ACCESS, acl), 0);
    ::acl_free(acl);
}

// The folder's tree, and its access control list.
std::string folderState(const fs::path& folder) {
    std::string state = treeState(folder);
    if (acl_t acl = ::acl_get_file(folder.c_str(), ACL_TYPE_ACCESS); acl != nullptr) {
        char* text = ::acl_to_text(acl, nullptr);
        state += std::string("acl: ") + (text != nullptr ? text : "?");
        ::acl_free(text);
        ::acl_free(acl);
    }
    return state;
}

// For this fixture /usr/bin/mktemp pauses once it has made its folder, before the script can
// enter it.
class ImageAttackWorkFolderTest : public ImageAttackTest {
  protected:
    void SetUp() override {
        ImageAttackTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(::mount(TARN_PAUSING_MKTEMP, mktemp, nullptr, MS_BIND, nullptr), 0)
            << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount(mktemp);
        ImageAttackTest::TearDown();
    }

    static constexpr const char* mktemp = "/usr/bin/mktemp";
    bool mounted_ = false;
};

TEST_F(ImageAttackWorkFolderTest, AFolderRenamedOntoItsNameBeforeTheScriptEntersStaysAsItWas) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
        freshApplications(false);
        makeRootFolder();
        const std::string folderBefore = folderState(rootFolder);
        std::optional<fs::path> work;
        Finished done = raceUpdate(
            false, "mktemp", [](const Pause&) { return true; },
            [&] {
                work = workFolder();
                ASSERT_TRUE(work);
                attack({"exchange", work->native(), rootFolder.native()});
            });
        ASSERT_TRUE(work);
        EXPECT_EQ(folderState(*work), folderBefore)
            << "the folder renamed onto the work folder's name was changed";
        EXPECT_EQ(done.status, 65) << done.err;
        EXPECT_EQ(done.err,
                  "/bin/rmdir: failed to remove '" + work->native() + "': Directory not empty\n");
        EXPECT_TRUE(fs::is_empty(rootFolder))
            << "the script's own folder, where the attacker put it";
        EXPECT_EQ(treeState(installed), before_);
    }
}

// ---- The lock held past the script's time limit ----

class ImageAttackTimeoutTest : public ImageAttackTest,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(ImageAttackTimeoutTest, ATimedOutUpdateLeavesNoWorkFolderAndInstallsNothingLater) {
    const bool asUser = GetParam();
    freshApplications(asUser);
    std::unique_ptr<Process> holder = attackerHoldsTheLock();
    std::vector<std::string> command = installCommand(asUser);
    Result<> outcome;
    std::thread update([&] {
        outcome = runCommand(command[0], {command.begin() + 1, command.end()}, scriptTimeLimit);
    });
    fs::path work;
    std::optional<pid_t> copy = copyWaitingForTheLock(work);
    update.join();
    ASSERT_TRUE(copy) << "the helper copy never waited for the lock";
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(isImageUpdateError(
        outcome.error(),
        "Update command " + fs::path(command[0]).filename().native() + " timed out"))
        << describe(outcome.error());
    EXPECT_EQ(stagingFolders(), "") << "the script's traps did not run";
    EXPECT_TRUE(eventually([&] { return processGone(*copy); }, 5s)) << "the helper copy lives on";
    release(*holder);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(treeState(installed), before_);
    EXPECT_EQ(stagingFolders(), "");
}

INSTANTIATE_TEST_SUITE_P(Users, ImageAttackTimeoutTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsTheUser" : "AsRoot"; });

TEST_F(ImageAttackTest, ATimeOutAlsoEndsTheToolsOfTheHelperCopy) {
    freshApplications(false);
    ::setenv("TARN_TOOL_PAUSE", "codesign", 1);
    ::setenv("TARN_TOOL_PAUSE_DIR", pauses().c_str(), 1);
    std::vector<std::string> command = installCommand(false);
    Result<> outcome;
    std::thread update([&] {
        outcome = runCommand(command[0], {command.begin() + 1, command.end()}, scriptTimeLimit);
    });
    // The script's own check of the helper goes on; the copy's check of the image stays paused.
    std::set<pid_t> seen;
    std::optional<Pause> copysCodesign;
    EXPECT_TRUE(eventually(
        [&] {
            for (const Pause& pause : newPauses(seen)) {
                if (helpersCodesign(pause)) {
                    resume(pause);
                } else {
                    copysCodesign = pause;
                }
            }
            return copysCodesign.has_value();
        },
        30s));
    update.join();
    ::unsetenv("TARN_TOOL_PAUSE");
    ::unsetenv("TARN_TOOL_PAUSE_DIR");
    ASSERT_TRUE(copysCodesign);
    EXPECT_EQ(copysCodesign->words.back(), "new.app");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(isImageUpdateError(outcome.error(), "Update command sh timed out"))
        << describe(outcome.error());
    EXPECT_TRUE(eventually([&] { return processGone(copysCodesign->pid); }, 5s))
        << "the helper copy's codesign outlived the time-out";
    EXPECT_EQ(stagingFolders(), "");
    EXPECT_EQ(treeState(installed), before_);
}

// ---- Without an attacker: the update as root and as the user ----

class ImageAttackHappyPathTest : public ImageAttackTest,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(ImageAttackHappyPathTest, TheNewerSignedImageIsInstalled) {
    const bool asUser = GetParam();
    freshApplications(asUser);
    Finished done = Process(installCommand(asUser)).wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    auto signature = mac::validateSignature(installed);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->hashHex(), payloadHash_);
    EXPECT_EQ(readFile(installed / "Contents/Resources/resource"), "new resource");
    EXPECT_EQ(stagingFolders(), "");
}

INSTANTIATE_TEST_SUITE_P(Users, ImageAttackHappyPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsTheUser" : "AsRoot"; });

}  // namespace
}  // namespace tarn::updater
