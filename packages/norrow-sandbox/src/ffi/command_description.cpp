/*
 * Turns the host's flat record into an owned SandboxCommand. Each text, list and stdio field goes
 * through a converter that yields an owned value or an error, and NORROW_CONVERT either moves the
 * value into place or leaves the function with the error tagged by field name. The two environment
 * lists wait in local vectors and are merged once every conversion has succeeded; the switch bytes
 * are read last. The result keeps no pointer into the host's memory.
 */
#include "ffi/command_description.h"

#include <string>
#include <utility>

#include "ffi/counted_string.h"

namespace norrow::ffi {
namespace {

// A null third element of `args` gives the chain converting `args`, reading string at index 2,
// expected a non-null string, so the host can locate the bad value.
template <class T>
Result<T> converting(Result<T> converted, const char* field) {
    return with_context(std::move(converted), std::string("converting `") + field + "`");
}

// A list of length 0 is valid whatever its pointer, so a host may leave an unused list zeroed.
Result<std::vector<std::string>> list(const CountedStringList& l) {
    return ffi_string_slice(l.ptr, l.len);
}

Result<std::string> required(const CountedString& s) { return ffi_string(s.ptr, s.len); }

}  // namespace

// Each step returns at its failure; what was converted before is released with the partial command.
#define NORROW_CONVERT(target, expression, field)          \
    do {                                                   \
        auto converted_ = converting((expression), field); \
        if (!converted_) return fail(converted_.error());  \
        target = std::move(*converted_);                   \
    } while (0)

Result<SandboxCommand> command_from_description(const CommandDescription& d) {
    SandboxCommand command;
    NORROW_CONVERT(command.executable, required(d.executable), "executable");
    NORROW_CONVERT(command.args, list(d.args), "args");
    NORROW_CONVERT(command.ensure_dirs_exist, list(d.ensure_dirs_exist), "ensure_dirs_exist");
    NORROW_CONVERT(command.read_only_paths, list(d.read_only_paths), "read_only_paths");
    NORROW_CONVERT(command.read_write_paths, list(d.read_write_paths), "read_write_paths");
    NORROW_CONVERT(command.working_directory,
                   optional_string(d.working_directory.ptr, d.working_directory.len),
                   "working_directory");
    // The macro assigns whole values, while the command's own container is filled by insertion
    // below, hence the local vector.
    std::vector<std::string> passthrough;
    NORROW_CONVERT(passthrough, list(d.passthrough_environment), "passthrough_environment");
    std::vector<std::pair<std::string, std::string>> extra;
    NORROW_CONVERT(extra,
                   ffi_string_pairs(d.extra_environment.keys, d.extra_environment.keys_len,
                                    d.extra_environment.values, d.extra_environment.values_len),
                   "extra_environment");
    NORROW_CONVERT(command.app_container_name, required(d.app_container_name),
                   "app_container_name");
    NORROW_CONVERT(command.app_container_description, required(d.app_container_description),
                   "app_container_description");
    NORROW_CONVERT(command.child_stdin, stdio_mode_from_c(d.child_stdin), "child_stdin");
    NORROW_CONVERT(command.child_stdout, stdio_mode_from_c(d.child_stdout), "child_stdout");
    NORROW_CONVERT(command.child_stderr, stdio_mode_from_c(d.child_stderr), "child_stderr");

    command.passthrough_environment.insert(passthrough.begin(), passthrough.end());
    // A repeated name keeps its last value: the pairs A=1 and A=2 leave A=2.
    for (auto& [name, value] : extra) {
        command.extra_environment.insert_or_assign(std::move(name), std::move(value));
    }
    // Any nonzero switch byte means on.
    command.allow_network = d.allow_network != 0;
    command.jvm_temp_dir = d.jvm_temp_dir != 0;
    command.reserved_switch = d.reserved_switch != 0;
    return command;
}

#undef NORROW_CONVERT

}  // namespace norrow::ffi
