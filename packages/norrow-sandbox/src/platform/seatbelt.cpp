#include "platform/seatbelt.h"

#include <cstddef>
#include <cstring>

namespace norrow::platform {
namespace {

// A read-only cursor over the profile; every step is allocation-free.
struct Cursor {
    const char* at;

    bool done() const { return *at == '\0'; }
    void skip_blanks_and_comments() {
        for (;;) {
            while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r') ++at;
            if (*at != ';') return;
            while (*at != '\0' && *at != '\n') ++at;
        }
    }
};

bool is_delimiter(char c) {
    return c == '\0' || c == '(' || c == ')' || c == '"' || c == ';' || c == ' ' || c == '\t' ||
           c == '\n' || c == '\r';
}

// Steps over a string literal starting at its opening quote; null when it never closes.
const char* skip_string(const char* at) {
    for (++at; *at != '"'; ++at) {
        if (*at == '\0') return nullptr;
        if (*at == '\\' && *++at == '\0') return nullptr;
    }
    return at + 1;
}

// True when [begin, end) equals one of the names of the (name, value, ..., null) array. The search
// starts after the name found last and wraps around: a profile names its parameters in about the
// order they were bound, so a long profile is checked in linear time.
bool parameter_bound(const char* begin, const char* end, const char* const parameters[],
                     size_t& next) {
    if (parameters == nullptr) return false;
    size_t length = static_cast<size_t>(end - begin);
    auto matches = [&](size_t i) {
        return std::strlen(parameters[i]) == length &&
               std::memcmp(parameters[i], begin, length) == 0;
    };
    for (size_t i = next; parameters[i] != nullptr; i += 2) {
        if (matches(i)) {
            next = i + 2;
            return true;
        }
    }
    for (size_t i = 0; i < next; i += 2) {
        if (matches(i)) {
            next = i + 2;
            return true;
        }
    }
    return false;
}

const char* check_parameter_array(const char* const parameters[]) {
    if (parameters == nullptr) return nullptr;
    for (size_t i = 0; parameters[i] != nullptr; i += 2) {
        if (parameters[i + 1] == nullptr) return "parameter without a value";
    }
    return nullptr;
}

// The form "(param "X")" right after its head; null when fine, else the error text.
const char* check_param_form(Cursor& c, const char* const parameters[], size_t& next) {
    c.skip_blanks_and_comments();
    if (*c.at != '"') return "param expects a string";
    const char* name = c.at + 1;
    const char* after = skip_string(c.at);
    if (after == nullptr) return "unterminated string";
    if (!parameter_bound(name, after - 1, parameters, next)) return "unbound parameter";
    c.at = after;
    return nullptr;
}

bool starts_with_version_1(const char* text) {
    Cursor c{text};
    c.skip_blanks_and_comments();
    if (*c.at != '(') return false;
    ++c.at;
    c.skip_blanks_and_comments();
    if (std::strncmp(c.at, "version", 7) != 0 || !is_delimiter(c.at[7])) return false;
    c.at += 7;
    c.skip_blanks_and_comments();
    if (*c.at != '1' || !is_delimiter(c.at[1])) return false;
    ++c.at;
    c.skip_blanks_and_comments();
    return *c.at == ')';
}

// Null when the profile is well formed, else a static error text.
const char* check_profile(const char* text, const char* const parameters[]) {
    if (const char* bad = check_parameter_array(parameters)) return bad;
    Cursor c{text};
    c.skip_blanks_and_comments();
    if (c.done()) return "empty profile";
    if (!starts_with_version_1(text)) return "profile must begin with (version 1)";
    size_t depth = 0;
    size_t next_parameter = 0;
    for (;;) {
        c.skip_blanks_and_comments();
        if (c.done()) break;
        char ch = *c.at;
        if (ch == '(') {
            ++depth;
            ++c.at;
            c.skip_blanks_and_comments();
            if (std::strncmp(c.at, "param", 5) == 0 && is_delimiter(c.at[5])) {
                c.at += 5;
                if (const char* bad = check_param_form(c, parameters, next_parameter)) return bad;
            }
        } else if (ch == ')') {
            if (depth == 0) return "unbalanced closing parenthesis";
            --depth;
            ++c.at;
        } else if (depth == 0) {
            return "expression outside of a form";
        } else if (ch == '"') {
            c.at = skip_string(c.at);
            if (c.at == nullptr) return "unterminated string";
        } else {
            while (!is_delimiter(*c.at)) ++c.at;
        }
    }
    if (depth != 0) return "unclosed form";
    return nullptr;
}

}  // namespace

int sandbox_init_with_parameters(const char* profile, uint64_t /*flags*/,
                                 const char* const parameters[], char** errorbuf) {
    const char* error = profile == nullptr ? "no profile" : check_profile(profile, parameters);
    if (error == nullptr) return 0;
    if (errorbuf != nullptr) *errorbuf = const_cast<char*>(error);
    return -1;
}

// The error texts are static; there is nothing to free.
void sandbox_free_error(char* /*errorbuf*/) {}

}  // namespace norrow::platform
