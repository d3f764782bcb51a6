/*
 * Turns an access rule into one line of printable text, which the rule set puts into its refusal
 * messages. The path is split into stretches of valid UTF-8 and the bytes between them: the former
 * are escaped character by character, the latter byte by byte. Nothing is kept between calls.
 */
#include "backend/pathset/path_access.h"

#include <cstdio>
#include <string_view>

#include "util/utf8.h"

namespace norrow {

namespace {

std::string_view kind_name(PathAccessKind kind) {
    switch (kind) {
        case PathAccessKind::HardBlock:
            return "HardBlock";
        case PathAccessKind::HardBlockWrite:
            return "HardBlockWrite";
        case PathAccessKind::SoftBlock:
            return "SoftBlock";
        case PathAccessKind::SoftBlockWrite:
            return "SoftBlockWrite";
        case PathAccessKind::Unblock:
            return "Unblock";
        case PathAccessKind::UnblockRead:
            return "UnblockRead";
    }
    // Reached only when `kind` holds a value outside the enumerators, since every case returns.
    return "PathAccess";
}

// Control characters (C0, DEL, C1) are escaped by code point; every other character stays as it is.
void append_escaped_text(std::string& out, std::string_view text) {
    // No increment here: decoding moves `i` past the character, so `seq` is exactly its bytes.
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const uint32_t cp = next_utf8_scalar(text, i);
        const std::string_view seq = text.substr(start, i - start);
        switch (cp) {
            case '\0':
                out += "\\0";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\\':
                // Doubled so that a backslash followed by "n" in a path reads differently from a
                // newline.
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            default:
                break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
            out += buf;
            continue;
        }
        out += seq;
    }
}

// Bytes that are not UTF-8 appear as \xNN.
std::string quoted(std::string_view bytes) {
    std::string out = "\"";
    while (!bytes.empty()) {
        std::optional<Utf8Fault> fault = find_utf8_fault(bytes);
        size_t valid = fault ? fault->valid_up_to : bytes.size();
        append_escaped_text(out, bytes.substr(0, valid));
        bytes.remove_prefix(valid);
        if (!fault) break;
        // Without an error length, all remaining bytes are escaped and the loop ends. With a
        // length of 1, "a", 0xFF, "b" gives a\xFFb, the "b" coming from the next round.
        size_t invalid = fault->error_len.value_or(bytes.size());
        for (size_t i = 0; i < invalid; ++i) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(bytes[i]));
            out += buf;
        }
        bytes.remove_prefix(invalid);
    }
    out += '"';
    return out;
}

}  // namespace

std::string debug_text(const PathAccess& rule) {
    std::string out(kind_name(rule.kind));
    out += '(';
    out += quoted(rule.path);
    out += ')';
    return out;
}

}  // namespace norrow
