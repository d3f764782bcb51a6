// The stand-in installer package: a flat file of a header (identifier, version, install location)
// and the payload entries (folders, files with their modes, symbolic links). A signature is the
// plain-file signature trailer of platform/code_signature.h. Leaves out scripts, distribution
// definitions, receipts, compression and the xar container of real packages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace tarn::tools {

struct PackageEntry {
    char type = 'F';  // 'D' folder, 'F' file, 'L' symbolic link
    unsigned mode = 0644;
    std::string path;  // relative to the install location
    std::string data;  // file content or link target
};

struct Package {
    std::string identifier;
    std::string version;
    std::string installLocation = "/";
    std::vector<PackageEntry> entries;
};

// The package of every entry below root (root itself excluded), in a fixed order.
mac::PlatformResult<Package> packageFromFolder(const std::filesystem::path& root);

std::string serializedPackage(const Package& package);

// Parses a package file's content (signature trailer already removed).
mac::PlatformResult<Package> parsedPackage(const std::string& bytes);

// Creates the entries below target/installLocation, replacing files that are there.
mac::PlatformResult<> installPackage(const Package& package, const std::filesystem::path& target);

}  // namespace tarn::tools
