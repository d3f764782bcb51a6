/*
 * Runs a fixed table of small checks in order and stops at the first one that answers false. The
 * earlier checks compare what the quoting, diagnostic and result-file code produces with exact
 * expected texts; later ones rewrite a result file in the temporary folder and wait on real
 * sleeper processes. A check that cannot set up its own fixture also answers false, so a reported
 * failure can come from the environment as well as from the tested code. The process-based check
 * gets its sleepers from detachedSleep, which starts them through a shell so that they are not
 * children of this process.
 */
#include "src/self_tests/quoting_self_test.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/retry_after_signal.h"
#include "base/unique_fd.h"
#include "platform/apple_script.h"
#include "platform/task.h"
#include "platform/unicode_text.h"
#include "platform/user_environment.h"
#include "src/core/diagnostic.h"
#include "src/core/quoting.h"
#include "src/core/result_file.h"
#include "src/scripts/image_install_script.h"
#include "src/scripts/install_script.h"
#include "src/self_tests/self_test_fixtures.h"
#include "src/window/install_job.h"
#include "src/window/updater_app.h"

namespace tarn::updater {
namespace {

using Check = std::function<bool()>;

// A single quote cannot be escaped inside single quotes, so a'b has to close the quotes, add \'
// and open them again. The $(touch x) part stays inside the quotes, where the shell does not
// expand it.
bool shellQuotingCheck() { return shellQuote("a'b$(touch x)") == "'a'\\''b$(touch x)'"; }

// Without the C++ escapes, the input is a\"b and the expected text is "a\\\"b": the backslash and
// the double quote each gain a backslash, and double quotes enclose the whole.
bool appleScriptQuotingCheck() { return appleScriptQuote("a\\\"b") == "\"a\\\\\\\"b\""; }

bool packageScriptCompilesCheck() {
    // The script is compiled and not run, so no package has to exist at this path. The lone quote
    // and the $(...) in the path would upset a script that pasted it in unquoted.
    std::string source = installScript("/tmp/a'$(touch x).pkg", std::string(64, 'a'), "ABCDE12345");
    return mac::AppleScript::compile(source).has_value();
}

std::vector<std::string> wordsAtBlanksAndNewlines(const std::string& script) {
    std::vector<std::string> words;
    std::string word;
    // The added newline ends the last word, so a script without a final newline does not lose it.
    for (char c : script + "\n") {
        if (c == ' ' || c == '\n') {
            if (!word.empty()) {
                words.push_back(std::move(word));
            }
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

// macOS chmod refuses -R together with -h, so no chmod of the image script may carry both.
bool imageScriptChmodCheck() {
    std::string script =
        imageInstallCommand("/a.app", "/Applications/Tarn.app", "0.2.0.394", "/h.app",
                            std::string(40, 'a'), mac::currentUserName());
    std::vector<std::string> words = wordsAtBlanksAndNewlines(script);
    for (size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "/bin/chmod") {
            continue;
        }
        bool recursive = false;
        bool noFollow = false;
        // Only the dash words directly after /bin/chmod count as its options; the first other word
        // ends the scan. In "/bin/chmod -h 755 x" the scan sees -h and stops at 755.
        for (size_t j = i + 1; j < words.size() && words[j].starts_with("-"); ++j) {
            recursive = recursive || words[j] == "-R";
            noFollow = noFollow || words[j] == "-h";
        }
        if (recursive && noFollow) {
            return false;
        }
    }
    return true;
}

// The path becomes <path>, and the newline and the tab each become one blank, which keeps the
// detail on a single line.
bool diagnosticPathCheck() {
    return diagnosticDetail(
               "chmod: Failed to clear ACL on file /Users/someone/x.app: No such file\nnext\tline",
               240) == "chmod: Failed to clear ACL on file <path>: No such file next line";
}

bool diagnosticLengthCheck() {
    return mac::characterCount(diagnosticDetail(std::string(500, 'x'), 240)) == 240;
}

bool resultTextCheck() {
    // Control characters are dropped from values, so a newline in a reason cannot start a line of
    // its own in the key=value text. The literal is split after \x07 because a hex escape would
    // otherwise take the following c as another digit.
    return updaterResultText({{"outcome", "failed"},
                              {"reason",
                               "a\nb\x07"
                               "c"}}) == "outcome=failed\nreason=abc\n";
}

bool resultDirectoryCheck() {
    const std::filesystem::path staging = "/Users/u/.tarn/update/staging";
    // Both a bundle one folder below staging (true) and a package directly in it (false) lead to
    // the staging folder; a path outside it gives no folder at all.
    return updaterResultDirectory("/Users/u/.tarn/update/staging/mac-delta-1/Tarn.app", true) ==
               staging &&
           updaterResultDirectory("/Users/u/.tarn/update/staging/tarn.pkg", false) == staging &&
           !updaterResultDirectory("/tmp/elsewhere/Tarn.app", true).has_value();
}

bool resultFileRewriteCheck() {
    auto temporary = resolvedTemporaryDirectory();
    if (!temporary) {
        return false;
    }
    const std::filesystem::path top = *temporary / ("tarn-result-" + randomUuidText());
    const std::filesystem::path staging = top / "staging";
    // The chain stops at its first failure, yet the folder is removed below in either case.
    // Reading back only the second outcome proves that a later write replaces the earlier text and
    // does not append to it.
    bool passed =
        makeDirectories(staging).has_value() &&
        writeUpdaterResult(staging, {{"outcome", "launcher-running"}}) &&
        writeUpdaterResult(staging, {{"outcome", "installed"}}) &&
        readTextFile(staging / std::string(updaterResultFileName)) == "outcome=installed\n";
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
    return passed;
}

bool relaunchDestinationCheck() {
    for (const std::string original :
         {"/Applications/Tarn.app", "/Users/test/Downloads/My Tarn.app"}) {
        auto target = relaunchTarget(original, false, std::nullopt);
        if (!target || target->native() != original) {
            return false;
        }
    }
    return true;
}

bool launcherWaitCheck() {
    const auto started = std::chrono::steady_clock::now();
    auto shortSleeper = detachedSleep("0.5");
    // A true answer alone is not enough: the call must also return within 5 seconds of the start,
    // for a sleeper that lives half a second.
    if (!shortSleeper || !waitForLauncherExit(*shortSleeper, 10, 0) ||
        std::chrono::steady_clock::now() - started >= std::chrono::seconds(5)) {
        return false;
    }
    auto longSleeper = detachedSleep("30");
    if (!longSleeper) {
        return false;
    }
    // The answer is kept before the kill, so the 30-second sleeper is ended whichever way the
    // check goes.
    bool reportedRunning = !waitForLauncherExit(*longSleeper, 0.5, 0.5);
    ::kill(*longSleeper, SIGKILL);
    return reportedRunning;
}

struct NamedCheck {
    const char* name;
    Check run;
};

// The order is part of the output, since a failure is reported by its position counted from 1. The
// table is built on the first call and lives until the program ends, so the reference stays valid.
const std::vector<NamedCheck>& checks() {
    static const std::vector<NamedCheck> all = {
        {"shell quoting", shellQuotingCheck},
        {"AppleScript quoting", appleScriptQuotingCheck},
        {"package install AppleScript compilation", packageScriptCompilesCheck},
        {"image install script chmod options", imageScriptChmodCheck},
        {"diagnostic path reduction", diagnosticPathCheck},
        {"diagnostic length limit", diagnosticLengthCheck},
        {"result text cleaning", resultTextCheck},
        {"result directory", resultDirectoryCheck},
        {"result file rewrite", resultFileRewriteCheck},
        {"relaunch destination", relaunchDestinationCheck},
        {"launcher exit wait", launcherWaitCheck},
    };
    return all;
}

void writeLine(int fd, const std::string& text) {
    std::string line = text + "\n";
    [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
}

std::string trimmed(std::string text) {
    constexpr const char* space = " \t\n\r\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) {
        return {};
    }
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

}  // namespace

// The shell puts the sleeper in the background, prints its process id from $! and exits; the id
// then comes back through the pipe. The seconds text goes into the shell command as it stands, so
// pass a plain number such as "0.5".
Result<pid_t> detachedSleep(std::string_view seconds) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return posixFailure(errno);
    }
    base::UniqueFd readEnd(ends[0]);
    // The sleeper's own output goes to /dev/null because it would otherwise inherit the pipe's
    // write end, and the read loop below would see no end of file until the sleep was over.
    mac::Task shell("/bin/sh",
                    {"-c", "/bin/sleep " + std::string(seconds) + " >/dev/null 2>&1 & echo $!"});
    shell.setStandardOutput(base::UniqueFd(ends[1]));
    if (auto launched = shell.launch(); !launched) {
        return tl::unexpected(UpdateError(launched.error()));
    }
    // Waiting before reading cannot block the shell: one short line fits in the pipe's buffer.
    shell.waitUntilExit();
    std::string output;
    char buffer[256];
    ssize_t got;
    while ((got = base::retry_after_signal(::read, readEnd.get(), buffer, sizeof buffer)) != 0) {
        if (got < 0) return posixFailure(errno);
        output.append(buffer, static_cast<size_t>(got));
    }
    std::string text = trimmed(mac::repairUtf8(output));
    std::int32_t pid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole text must be a number: "123" passes, while "12 3" leaves the end pointer at the
    // blank and is refused, as are an empty text and a value too large for 32 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return updateFailure("Sleeper process id unreadable: " + text);
    }
    return static_cast<pid_t>(pid);
}

int runQuotingSelfTest() {
    int number = 1;
    for (const NamedCheck& check : checks()) {
        if (!check.run()) {
            writeLine(STDERR_FILENO, "Updater quoting check " + std::to_string(number) + " (" +
                                         check.name + ") failed");
            return 1;
        }
        ++number;
    }
    writeLine(STDOUT_FILENO,
              "Updater quoting, AppleScript compilation, relaunch destination and launcher exit "
              "wait checks passed");
    return 0;
}

}  // namespace tarn::updater
