/*
 * Finds the first place where bytes stop being UTF-8 and builds both an error report and a
 * repaired copy on that one scan. The status check turns the fault into text, while the repair
 * copies the valid prefix, writes a replacement and scans again behind the fault. Positions are
 * thus relative to the view that was scanned.
 */
#include "util/utf8.h"

namespace norrow {
namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Width of the sequence a lead byte starts; 0 for bytes that cannot lead.
int sequence_width(unsigned char b) {
    if (b < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong ASCII: C1 BF would be
    // U+007F.
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

// Allowed range of the second byte, which excludes overlong forms and surrogates.
bool second_byte_allowed(unsigned char lead, unsigned char b) {
    switch (lead) {
        case 0xE0:
            return b >= 0xA0 && b <= 0xBF;
        case 0xED:
            return b >= 0x80 && b <= 0x9F;
        case 0xF0:
            return b >= 0x90 && b <= 0xBF;
        // Caps the result at U+10FFFF, which is F4 8F BF BF.
        case 0xF4:
            return b >= 0x80 && b <= 0x8F;
        default:
            return is_continuation(b);
    }
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        const int width = sequence_width(lead);
        if (width == 1) {
            ++i;
            continue;
        }
        if (width == 0) return Utf8Fault{i, 1};
        for (int k = 1; k < width; ++k) {
            // Tested before the read, so E2 82 at the end is incomplete, not invalid.
            if (i + k >= n) return Utf8Fault{i, std::nullopt};
            const bool ok =
                k == 1 ? second_byte_allowed(lead, s[i + k]) : is_continuation(s[i + k]);
            // The rejected byte is not counted: E2 82 41 gives length 2, and the repair keeps the
            // 'A'.
            if (!ok) return Utf8Fault{i, static_cast<size_t>(k)};
        }
        i += width;
    }
    return std::nullopt;
}

std::string utf8_fault_text(const Utf8Fault& fault) {
    if (fault.error_len) {
        return "invalid utf-8 sequence of " + std::to_string(*fault.error_len) +
               " bytes from index " + std::to_string(fault.valid_up_to);
    }
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

Status check_utf8(std::string_view bytes) {
    if (auto fault = find_utf8_fault(bytes)) return fail(utf8_fault_text(*fault));
    return {};
}

std::string utf8_lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        auto fault = find_utf8_fault(bytes);
        if (!fault) {
            out += bytes;
            break;
        }
        out += bytes.substr(0, fault->valid_up_to);
        out += kReplacement;
        if (!fault->error_len) break;
        // The length is at least 1 here, so the loop moves on.
        bytes.remove_prefix(fault->valid_up_to + *fault->error_len);
    }
    return out;
}

}  // namespace norrow
