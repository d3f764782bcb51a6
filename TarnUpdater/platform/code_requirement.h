// Stand-in for code requirements (SecRequirementCreateWithString, SecStaticCodeCheckValidity).
//
// Emulates the subset the updater writes: `anchor apple generic`, `certificate N[field.OID] exists`
// (N a number or leaf), `certificate leaf[subject.OU] = "TEAM"`, `identifier "ID"` and
// `cdhash H"HEX"`, joined with `and`. Leaves out `or`, negation, parentheses, other certificate
// fields, entitlements and info-dictionary clauses: those are syntax errors here.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/code_signature.h"
#include "platform/platform_error.h"

namespace tarn::mac {

struct AnchorAppleGeneric {};
struct CertificateFieldExists {
    std::string certificate;  // "leaf" or a chain index such as "1"
    std::string field;        // the OID
};
struct LeafOrganisationalUnit {
    std::string team;
};
struct IdentifierIs {
    std::string identifier;
};
struct CdhashIs {
    std::string hex;  // lower case
};

using RequirementClause = std::variant<AnchorAppleGeneric, CertificateFieldExists,
                                       LeafOrganisationalUnit, IdentifierIs, CdhashIs>;

struct CodeRequirement {
    std::vector<RequirementClause> clauses;  // all must hold
};

// Parses requirement text; a text outside the subset is errSecCSReqInvalid (-67052).
PlatformResult<CodeRequirement> parseRequirement(std::string_view text);

bool satisfies(const CodeSignature& signature, const CodeRequirement& requirement);

}  // namespace tarn::mac
