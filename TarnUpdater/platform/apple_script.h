// Stand-in for NSAppleScript, for the one form the updater writes:
//   do shell script "<text>" [with administrator privileges] [with prompt "<text>"]
// Compiling decodes the string literals (\\ and \" escapes); anything else is a syntax error.
// Executing runs "/bin/sh" "-c" with the decoded script; a non-zero exit is an AppleScript error
// whose number is the exit status and whose message is the script's error output. The
// administrator prompt is answered by TARN_ADMIN_PROMPT ("approve" or "cancel", set by the test
// harness; unset counts as cancel): cancel is error -128, approve runs the script with the
// caller's own rights. Leaves out every other statement, real privilege elevation and dialogs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tl/expected.hpp"

namespace tarn::mac {

inline constexpr const char* adminPromptVariable = "TARN_ADMIN_PROMPT";
inline constexpr int userCancelledErrorNumber = -128;

struct AppleScriptError {
    int number = 0;
    std::string message;
};

// The error dictionary's description as the platform prints it.
std::string describe(const AppleScriptError& error);

class AppleScript {
  public:
    // NSAppleScript initWithSource + compileAndReturnError.
    static tl::expected<AppleScript, AppleScriptError> compile(std::string_view source);

    // executeAndReturnError: the result text (the script's standard output, trailing newline
    // removed) or the error.
    tl::expected<std::string, AppleScriptError> execute() const;

    const std::string& shellScript() const { return script_; }
    bool withAdministratorPrivileges() const { return administrator_; }
    const std::optional<std::string>& prompt() const { return prompt_; }

  private:
    std::string script_;
    bool administrator_ = false;
    std::optional<std::string> prompt_;
};

}  // namespace tarn::mac
