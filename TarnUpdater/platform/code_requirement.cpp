/*
 * Turns requirement text into a flat list of typed clauses and tests a signature against that
 * list. parseRequirement asks readClause for one clause at a time and stops at the first that is
 * malformed, so satisfies deals only in yes or no. The test looks at the fields of the signature
 * it is given and reads no code from disk; whether those fields still fit the code's content is
 * settled by validateSignature.
 */
#include "platform/code_requirement.h"

#include <algorithm>
#include <cctype>

namespace tarn::mac {
namespace {

// Reads the requirement text token by token: words, quoted strings and brackets.
class RequirementReader {
  public:
    // Keeps only a view, so the text must outlive the reader.
    explicit RequirementReader(std::string_view text) : text_(text) {}

    void skipBlanks() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    bool atEnd() {
        skipBlanks();
        return at_ >= text_.size();
    }
    // Consumes the word only when it stands alone: "anchors" does not match "anchor". On a
    // mismatch nothing but blanks has been passed, so readClause can go on to try the next
    // keyword.
    bool word(std::string_view expected) {
        skipBlanks();
        if (text_.substr(at_, expected.size()) != expected) return false;
        std::size_t after = at_ + expected.size();
        if (after < text_.size() &&
            (std::isalnum(static_cast<unsigned char>(text_[after])) || text_[after] == '_')) {
            return false;
        }
        at_ = after;
        return true;
    }
    bool symbol(char c) {
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // A double-quoted string with backslash escapes.
    std::optional<std::string> quoted() {
        skipBlanks();
        if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
        std::string value;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '\\' && at_ + 1 < text_.size()) {
                // A backslash keeps the next character as it is, so \" gives a quote and \n gives
                // the letter n, not a line break.
                value += text_[++at_];
            } else if (c == '"') {
                ++at_;
                return value;
            } else {
                value += c;
            }
        }
        return std::nullopt;
    }
    // Characters up to (not including) the first of the stop characters.
    std::string until(std::string_view stops) {
        skipBlanks();
        std::size_t start = at_;
        while (at_ < text_.size() && stops.find(text_[at_]) == std::string_view::npos) ++at_;
        // The end of the text also stops the scan, so the caller has to check that the stop
        // character is really there.
        return std::string(text_.substr(start, at_ - start));
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// The first keyword selects the clause. An empty result means malformed text and may leave the
// cursor in the middle of a clause, so the caller must not go on reading after it.
std::optional<RequirementClause> readClause(RequirementReader& reader) {
    if (reader.word("anchor")) {
        if (reader.word("apple") && reader.word("generic")) return AnchorAppleGeneric{};
        return std::nullopt;
    }
    if (reader.word("identifier")) {
        auto value = reader.quoted();
        if (!value) return std::nullopt;
        return IdentifierIs{*value};
    }
    if (reader.word("cdhash")) {
        if (!reader.symbol('H')) return std::nullopt;
        auto hex = reader.quoted();
        // Two digits make a byte, so an odd count is refused. A hash of the wrong even length
        // still parses, but it cannot match in holds, which compares whole strings.
        if (!hex || hex->empty() || hex->size() % 2 != 0 ||
            !std::all_of(hex->begin(), hex->end(),
                         [](unsigned char c) { return std::isxdigit(c) != 0; })) {
            return std::nullopt;
        }
        // hashHex writes lower case, so H"AB12" is stored as ab12 to make a plain text comparison
        // work.
        std::string lower = *hex;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return CdhashIs{lower};
    }
    if (reader.word("certificate")) {
        // For certificate 1[field.1.2] exists, which becomes "1" and field becomes "field.1.2";
        // substr(6) then cuts the prefix and leaves "1.2".
        std::string which = reader.until("[ \t\n");
        if (which.empty() || !reader.symbol('[')) return std::nullopt;
        std::string field = reader.until("]");
        if (!reader.symbol(']')) return std::nullopt;
        if (field.starts_with("field.")) {
            if (!reader.word("exists")) return std::nullopt;
            return CertificateFieldExists{which, field.substr(6)};
        }
        if (field == "subject.OU" && which == "leaf") {
            if (!reader.symbol('=')) return std::nullopt;
            auto team = reader.quoted();
            if (!team) return std::nullopt;
            return LeafOrganisationalUnit{*team};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool holds(const CodeSignature& signature, const RequirementClause& clause) {
    if (std::holds_alternative<AnchorAppleGeneric>(clause)) return signature.anchoredAtApple();
    if (const auto* exists = std::get_if<CertificateFieldExists>(&clause)) {
        // Stays empty for a position other than leaf, 0 or 1, so a clause about such a certificate
        // parses but does not hold.
        std::vector<std::string_view> markers;
        if (exists->certificate == "leaf" || exists->certificate == "0") {
            markers = signature.leafMarkers();
        } else if (exists->certificate == "1") {
            markers = signature.intermediateMarkers();
        }
        return std::find(markers.begin(), markers.end(), exists->field) != markers.end();
    }
    if (const auto* unit = std::get_if<LeafOrganisationalUnit>(&clause)) {
        // A matching team name is not enough by itself; the signature must be anchored too. A
        // signature without a team fails the clause.
        return signature.anchoredAtApple() && signature.team && *signature.team == unit->team;
    }
    if (const auto* identifier = std::get_if<IdentifierIs>(&clause)) {
        return signature.identifier == identifier->identifier;
    }
    // CdhashIs is the one alternative left. A clause type added to the variant needs its own
    // branch above, or std::get throws here.
    return std::get<CdhashIs>(clause).hex == signature.hashHex();
}

}  // namespace

PlatformResult<CodeRequirement> parseRequirement(std::string_view text) {
    RequirementReader reader(text);
    CodeRequirement requirement;
    // At least one clause is required, so empty text is an error and not a requirement that
    // everything meets. A trailing "and" fails as well, since a clause must follow it.
    do {
        auto clause = readClause(reader);
        if (!clause) {
            return tl::unexpected(
                PlatformError{"NSOSStatusErrorDomain", -67052,
                              "invalid requirement syntax: " + std::string(text)});
        }
        requirement.clauses.push_back(std::move(*clause));
    } while (reader.word("and"));
    // Text left over here was not joined with "and"; ignoring it would silently drop a condition.
    if (!reader.atEnd()) {
        return tl::unexpected(PlatformError{"NSOSStatusErrorDomain", -67052,
                                            "invalid requirement syntax: " + std::string(text)});
    }
    return requirement;
}

// An empty clause list is satisfied by every signature, but parseRequirement never returns one.
bool satisfies(const CodeSignature& signature, const CodeRequirement& requirement) {
    return std::all_of(requirement.clauses.begin(), requirement.clauses.end(),
                       [&](const RequirementClause& clause) { return holds(signature, clause); });
}

}  // namespace tarn::mac
