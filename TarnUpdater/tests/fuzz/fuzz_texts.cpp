// Fuzz target: the updater's readers of outside text (property lists of bundles on disk, tool error
// output, version texts, requirement texts and AppleScript sources) must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/apple_script.h"
#include "platform/code_requirement.h"
#include "platform/property_list.h"
#include "src/core/diagnostic.h"
#include "src/core/quoting.h"
#include "src/identity/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarn;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)mac::parsePropertyList(text);
    (void)updater::diagnosticDetail(text);
    (void)updater::diagnosticDetail(text, 3);
    (void)updater::packagedVersion(text);
    (void)updater::isNewerVersion(text, "1.2.3");
    (void)mac::parseRequirement(text);
    (void)mac::AppleScript::compile(text);
    // Quoting then compiling must give back exactly the text.
    auto compiled = mac::AppleScript::compile("do shell script " + updater::appleScriptQuote(text));
    if (!compiled || compiled->shellScript() != text) __builtin_trap();
    return 0;
}
