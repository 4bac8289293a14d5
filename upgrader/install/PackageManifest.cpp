/*
 * Parses the JSON manifest with nlohmann::json, checking each known key, and derives the version
 * rules from it. ParsePackageVersion turns version strings into lists of numbers, and
 * ComparePackageVersions orders them. InstalledVersion prefers the manifest kept in the
 * application folder over the executable's ProductVersion. CheckPackageVersion and
 * RequirePackageVersion use these to throw EPackageVersionError before an install.
 */
#include "PackageManifest.h"

#include "MiscRefs.h"
#include "UpdateTransaction.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

[[noreturn]] void invalid(const std::string& what) {
    throw EPackageManifestError("The package manifest is not valid: " + what);
}

// A removal path must name something strictly inside the application folder and not the updater's
// own folders (its backup, the kept manifest).
bool isSafeRemoval(const std::string& path) {
    // Paths are split only at '/', so backslashes are refused rather than taken as ordinary
    // characters.
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos)
        return false;
    std::string_view rest(path);
    bool first = true;
    while (true) {
        const size_t slash = rest.find('/');
        // For the last part slash is npos and substr takes the whole rest; an empty part catches
        // "a//b" and a trailing "a/".
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..")
            return false;
        // Only the first part is compared: "sub/.patchwell" is allowed, ".patchwell/x" is not.
        if (first && (part == kManifestFolder || UpdateTransaction::IsBackupName(std::string(part))))
            return false;
        first = false;
        if (slash == std::string_view::npos)
            return true;
        rest.remove_prefix(slash + 1);
    }
}

} // namespace

std::optional<PackageVersion> ParsePackageVersion(std::string_view text) {
    PackageVersion version;
    size_t pos = 0;
    while (true) {
        const size_t dot = text.find('.', pos);
        const std::string_view part = text.substr(pos, dot == std::string_view::npos ? text.npos : dot - pos);
        // At most 18 digits keeps each number below 10^18, inside uint64_t, so stoull can't
        // overflow; "", "2." and "2..1" all give nullopt through an empty part.
        if (part.empty() || part.size() > 18 ||
            part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        version.push_back(std::stoull(std::string(part)));
        if (dot == std::string_view::npos)
            return version;
        pos = dot + 1;
    }
}

int ComparePackageVersions(const PackageVersion& a, const PackageVersion& b) {
    // Example: "2.0" against "2.0.1": at i = 2, x is 0 and y is 1, giving -1.
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

TPackageManifest ParsePackageManifest(std::string_view json) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json.begin(), json.end());
    } catch (const nlohmann::json::parse_error& e) {
        // The library's text names the byte where reading stopped and what it expected.
        std::string what = e.what();
        // Drops everything up to the first "] ", keeping the library's description after the
        // exception's bracketed tag.
        const size_t detail = what.find("] ");
        invalid(detail == std::string::npos ? what : what.substr(detail + 2));
    }
    if (!doc.is_object())
        invalid("it is not a JSON object");
    const auto format = doc.find("format");
    if (format == doc.end())
        invalid("\"format\" is missing");
    // is_number_integer rejects 1.0 and "1"; only the integer 1 passes.
    if (!format->is_number_integer() || format->get<int64_t>() != 1)
        invalid("\"format\" " + format->dump() + " is not supported (only 1 is)");

    TPackageManifest manifest;
    if (const auto version = doc.find("version"); version != doc.end()) {
        // The string is checked but kept as written, so "02.1" keeps its leading zero while
        // comparing as 2.1.
        if (!version->is_string() || !ParsePackageVersion(version->get<std::string>()))
            invalid("\"version\" " + version->dump() + " is not dot-separated numbers");
        manifest.Version = version->get<std::string>();
    }
    if (const auto layout = doc.find("layout"); layout != doc.end()) {
        // A json value equals the literal only when it is that string, so a number or null here
        // falls through to invalid.
        if (*layout == "tree")
            manifest.TreeLayout = true;
        else if (*layout != "flat")
            invalid("\"layout\" " + layout->dump() + " is neither \"tree\" nor \"flat\"");
    }
    if (const auto remove = doc.find("remove"); remove != doc.end()) {
        if (!remove->is_array())
            invalid("\"remove\" is not a list of paths");
        for (const auto& item : *remove) {
            // One bad item rejects the whole manifest; duplicates are kept as given.
            if (!item.is_string() || !isSafeRemoval(item.get<std::string>()))
                invalid("\"remove\" entry " + item.dump() + " is not a path inside the application folder");
            manifest.Remove.push_back(item.get<std::string>());
        }
    }
    return manifest;
}

std::string KeptManifestVersion(const std::string& appFolder) {
    // An empty appFolder means the current directory.
    const std::filesystem::path folder = appFolder.empty() ? std::string(".") : appFolder;
    std::ifstream kept(folder / kManifestName, std::ios::binary);
    if (!kept)
        return {};
    std::ostringstream text;
    text << kept.rdbuf();
    try {
        // A manifest that parses but has no version gives an empty string, the same as no
        // manifest.
        return ParsePackageManifest(text.str()).Version;
    } catch (const EPackageManifestError&) {
        return {}; // a damaged kept manifest says nothing; the executable may still
    }
}

std::string InstalledVersion(const std::string& appFolder, const std::string& appFileName) {
    const std::filesystem::path folder = appFolder.empty() ? std::string(".") : appFolder;
    if (std::string kept = KeptManifestVersion(appFolder); !kept.empty())
        return kept;
    TFileVersionInfo info;
    // The result of ReadFileVersionInfo is not checked; a ProductVersion that is not dotted
    // numbers, empty included, yields an empty version.
    ReadFileVersionInfo((folder / appFileName).string(), info);
    return ParsePackageVersion(info.ProductVersion) ? info.ProductVersion : std::string();
}

void CheckPackageVersion(const TPackageManifest& manifest, const std::string& installedVersion) {
    const auto package = ParsePackageVersion(manifest.Version);
    const auto installed = ParsePackageVersion(installedVersion);
    // Equal versions pass, and nothing is thrown when either version is empty or unparsable.
    if (package && installed && ComparePackageVersions(*package, *installed) < 0)
        throw EPackageVersionError("Package version " + manifest.Version +
                                   " is older than the installed version " + installedVersion);
}

void RequirePackageVersion(const TPackageManifest* manifest, const std::string& appFolder) {
    // A package stating a version passes here; whether it is older is left to CheckPackageVersion.
    if (manifest && !manifest->Version.empty())
        return;
    const std::string kept = KeptManifestVersion(appFolder);
    if (!kept.empty())
        throw EPackageVersionError("Package has no version; the installed version is " + kept);
}
