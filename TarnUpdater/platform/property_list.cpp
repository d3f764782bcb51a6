/*
 * Turns property list bytes into a map of their string entries through libplist, and builds such a
 * list as XML text by hand. Both file readers end in parsePropertyList, so files and bytes in
 * memory have the same three outcomes: an error, an empty optional or a map.
 */
#include "platform/property_list.h"

#include <fcntl.h>
#include <plist/plist.h>

#include <cerrno>
#include <memory>

#include "platform/file_reader.h"

namespace tarn::mac {
namespace {

struct PlistFree {
    // libplist's plist_t is a plain void pointer, which is why PlistPtr holds a void with this
    // deleter.
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::string escapedXml(std::string_view text) {
    std::string out;
    // Going byte by byte is fine for UTF-8, whose multi-byte characters contain none of these
    // three bytes. Quotes can stay, as the text goes between tags and not into attributes.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

PlatformResult<std::optional<StringDictionary>> parsePropertyList(std::string_view bytes) {
    plist_t root = nullptr;
    // Empty input skips the parser and leaves root null, so it gives the same error as unreadable
    // bytes.
    if (!bytes.empty()) {
        plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (root == nullptr) {
        return tl::unexpected(
            PlatformError{"NSCocoaErrorDomain", 3840,
                          "The data couldn't be read because it isn't in the correct format."});
    }
    // From here on each return frees the whole tree; root and the values taken from it are only
    // borrowed.
    PlistPtr owner(root);
    if (plist_get_node_type(root) != PLIST_DICT) {
        return std::optional<StringDictionary>{};
    }
    StringDictionary entries;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iterator, &key, &value);
        // A null key marks the end of the dictionary.
        if (key == nullptr) break;
        std::string name(key);
        // libplist hands out the key as a copy that the caller must free, unlike the value, which
        // stays part of the tree.
        free(key);
        if (value != nullptr && plist_get_node_type(value) == PLIST_STRING) {
            // By pointer and length: a string holding a NUL byte trips libplist's copying getter.
            uint64_t length = 0;
            if (const char* text = plist_get_string_ptr(value, &length)) {
                entries.emplace(std::move(name), std::string(text, length));
            }
        }
    }
    free(iterator);
    return std::optional<StringDictionary>(std::move(entries));
}

PlatformResult<std::optional<StringDictionary>> readPropertyList(const std::string& path) {
    return readPropertyList(AT_FDCWD, path);
}

PlatformResult<std::optional<StringDictionary>> readPropertyList(int folder,
                                                                 const std::string& path) {
    auto bytes = readWholeFile(folder, path, BoundedRead{});
    if (!bytes) return tl::unexpected(bytes.error());
    return parsePropertyList(*bytes);
}

std::string xmlPropertyList(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    // Entries are written as given, without sorting or merging duplicate keys; no entries give an
    // empty dictionary.
    for (const auto& [key, value] : entries) {
        xml +=
            "\t<key>" + escapedXml(key) + "</key>\n\t<string>" + escapedXml(value) + "</string>\n";
    }
    xml += "</dict>\n</plist>\n";
    return xml;
}

}  // namespace tarn::mac
