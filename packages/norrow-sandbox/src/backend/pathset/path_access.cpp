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
    return "PathAccess";
}

// Length of the UTF-8 sequence that starts with `lead` (the input is known to be valid).
size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

uint32_t decode(std::string_view seq) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(seq[i])); };
    switch (seq.size()) {
        case 1:
            return byte(0);
        case 2:
            return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3:
            return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

// Control characters (C0, DEL, C1) are escaped by code point; every other character stays as it is.
void append_escaped_text(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t len = sequence_length(static_cast<unsigned char>(text[i]));
        std::string_view seq = text.substr(i, len);
        i += len;
        uint32_t cp = decode(seq);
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
