/*
 * Parses a single script statement into a decoded command with optional clauses, then runs that
 * command in a shell and turns its outcome into text or a numbered error. compile only reads text
 * through a cursor and starts no process; execute works from the fields compile stored, so one
 * compiled script can be run more than once. The prompt text is kept for callers, and execute does
 * not read it. While the shell runs, both of its output pipes are drained together, and the child
 * is waited for only afterwards.
 */
#include "platform/apple_script.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/retry_after_signal.h"
#include "platform/task.h"

namespace tarn::mac {
namespace {

// Shared by all parse failures; only the message tells them apart.
constexpr int syntaxErrorNumber = -2741;

// A cursor over the script source. It holds a view and not a copy, so the source must outlive the
// reader.
class ScriptReader {
  public:
    explicit ScriptReader(std::string_view text) : text_(text) {}

    void skipBlanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool atEnd() {
        skipBlanks();
        return at_ >= text_.size();
    }
    // Matches a phrase word by word, so any run of whitespace may separate the words. On a
    // mismatch the cursor returns to its start, which lets compile try "with administrator
    // privileges" and then "with prompt" from the same place.
    bool words(std::string_view expected) {
        std::size_t saved = at_;
        std::size_t from = 0;
        while (from < expected.size()) {
            std::size_t blank = expected.find(' ', from);
            // For the last word blank is npos, and the huge count that results is cut by substr to
            // what is left.
            std::string_view word = expected.substr(from, blank - from);
            skipBlanks();
            // A letter or digit right after the word rules out a match, so "prompts" does not pass
            // for "prompt". A quote may follow directly, as in script"ls".
            if (text_.substr(at_, word.size()) != word ||
                (at_ + word.size() < text_.size() &&
                 std::isalnum(static_cast<unsigned char>(text_[at_ + word.size()])))) {
                at_ = saved;
                return false;
            }
            at_ += word.size();
            from = blank == std::string_view::npos ? expected.size() : blank + 1;
        }
        return true;
    }
    // A string literal: "..." with the escapes \\ \" \n \t \r.
    std::optional<std::string> literal() {
        skipBlanks();
        if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
        std::string value;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++at_ >= text_.size()) return std::nullopt;
            switch (text_[at_]) {
                case '\\':
                    value += '\\';
                    break;
                case '"':
                    value += '"';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 't':
                    value += '\t';
                    break;
                case 'r':
                    value += '\r';
                    break;
                default:
                    // An unknown escape such as \q rejects the whole literal. Unlike words, a
                    // failure here leaves the cursor moved, which does no harm because compile
                    // gives up at once.
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

AppleScriptError syntaxError(std::string_view what) {
    return AppleScriptError{syntaxErrorNumber, "Syntax Error: " + std::string(what)};
}

// Removes one newline at most: "a\n\n" becomes "a\n".
std::string withoutTrailingNewline(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct ShellOutput {
    int status = 0;
    std::string out;
    std::string err;
};

// Fails only when the pipes or the child cannot be set up. A command that runs and exits non-zero
// is a normal result here, and execute judges its status.
tl::expected<ShellOutput, AppleScriptError> runShell(const std::string& script) {
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return tl::unexpected(AppleScriptError{errno, std::strerror(errno)});
    // Each descriptor gets an owner at once, so a failure of the second pipe2 closes the first
    // pair on return.
    base::UniqueFd outRead(outPipe[0]);
    base::UniqueFd outWrite(outPipe[1]);
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return tl::unexpected(AppleScriptError{errno, std::strerror(errno)});
    base::UniqueFd errRead(errPipe[0]);
    base::UniqueFd errWrite(errPipe[1]);

    Task task("/bin/sh", {"-c", script});
    // Ownership of the write ends moves to the task. A pipe reports end of file only once no write
    // end is open, and the loop below relies on that to finish.
    task.setStandardOutput(std::move(outWrite));
    task.setStandardError(std::move(errWrite));
    if (auto launched = task.launch(); !launched) {
        return tl::unexpected(AppleScriptError{launched.error().code, launched.error().text});
    }
    ShellOutput output;
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
    std::string* sinks[2] = {&output.out, &output.err};
    int open = 2;
    // Reading one pipe to its end before the other could hang: a child that fills the unread pipe
    // blocks in its write and never closes the first.
    while (open > 0) {
        if (base::retry_after_signal(::poll, fds, nfds_t{2}, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = base::retry_after_signal(::read, fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                // End of file or a read error retires this stream. poll ignores negative
                // descriptors, so the other stream carries on alone; the UniqueFd still closes the
                // real descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Comes after the drain, because a child stuck on a full pipe would never exit.
    task.waitUntilExit();
    output.status = task.terminationStatus();
    return output;
}

}  // namespace

std::string describe(const AppleScriptError& error) {
    return "{NSAppleScriptErrorMessage = \"" + error.message +
           "\"; NSAppleScriptErrorNumber = " + std::to_string(error.number) + ";}";
}

tl::expected<AppleScript, AppleScriptError> AppleScript::compile(std::string_view source) {
    ScriptReader reader(source);
    if (!reader.words("do shell script"))
        return tl::unexpected(syntaxError("expected \"do shell script\""));
    AppleScript script;
    auto command = reader.literal();
    if (!command) return tl::unexpected(syntaxError("expected a string literal"));
    script.script_ = std::move(*command);
    // The clauses may come in either order, and a repeated prompt replaces the earlier one. Each
    // round consumes a clause or returns, so the loop ends.
    while (!reader.atEnd()) {
        if (reader.words("with administrator privileges")) {
            script.administrator_ = true;
        } else if (reader.words("with prompt")) {
            auto prompt = reader.literal();
            if (!prompt)
                return tl::unexpected(
                    syntaxError("expected a string literal after \"with prompt\""));
            script.prompt_ = std::move(*prompt);
        } else {
            return tl::unexpected(syntaxError("expected end of line"));
        }
    }
    return script;
}

tl::expected<std::string, AppleScriptError> AppleScript::execute() const {
    if (administrator_) {
        // Read at each run and before the shell starts, so a refused script has no effects. Any
        // value but the exact word "approve" refuses.
        const char* answer = std::getenv(adminPromptVariable);
        if (answer == nullptr || std::string_view(answer) != "approve") {
            return tl::unexpected(AppleScriptError{userCancelledErrorNumber, "User canceled."});
        }
    }
    auto output = runShell(script_);
    if (!output) return tl::unexpected(output.error());
    // Exit status 3 with "disk full\n" on the error stream becomes error 3, "disk full"; standard
    // output is dropped in that case.
    if (output->status != 0) {
        return tl::unexpected(
            AppleScriptError{output->status, withoutTrailingNewline(output->err)});
    }
    return withoutTrailingNewline(output->out);
}

}  // namespace tarn::mac
