// Stand-in for NSPropertyListSerialization, over libplist: XML and binary property lists.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform_error.h"

namespace tarn::mac {

// The string entries of a property list whose top level is a dictionary (other values
// skipped); none when the top level is something else.
using StringDictionary = std::map<std::string, std::string>;

// Parses bytes (XML or binary); a text that is no property list is an error of the domain
// "NSCocoaErrorDomain" (code 3840).
PlatformResult<std::optional<StringDictionary>> parsePropertyList(std::string_view bytes);

// Reads and parses the file; a read error is a POSIX error. Like the platform's reader it follows
// a final link; unlike it, it never blocks and reads only a regular file of at most 16 MiB (EFTYPE
// or EFBIG otherwise), since bundles on disk may be anyone's.
PlatformResult<std::optional<StringDictionary>> readPropertyList(const std::string& path);

// The same for path relative to the open folder.
PlatformResult<std::optional<StringDictionary>> readPropertyList(int folder,
                                                                 const std::string& path);

// An XML property list of one dictionary with these string entries, in this order.
std::string xmlPropertyList(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace tarn::mac
