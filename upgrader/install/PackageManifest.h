// The package manifest: a package opts in to folder trees, symbolic links, removals and the version
// rule by holding the entry ".patchwell/manifest.json" (UTF-8 JSON), for instance
//   { "format": 1, "version": "2.1.0", "layout": "tree", "remove": ["plugins/old.so"] }
// A package without it installs flat, as always. After a successful install the manifest stays in
// the application folder under the same name: it is the installed version.
#pragma once

#include "Exceptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The manifest is not what the format asks for; the message says what is wrong.
class EPackageManifestError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EPackageManifestError"; }
};

// The package is older than what is installed.
class EPackageVersionError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EPackageVersionError"; }
};

// The entry's name inside a package, and the file's place in the application folder.
constexpr const char* kManifestFolder = ".patchwell";
constexpr const char* kManifestName = ".patchwell/manifest.json";

// Dot-separated numbers ("2.1.0"); nullopt for anything else.
using PackageVersion = std::vector<uint64_t>;
std::optional<PackageVersion> ParsePackageVersion(std::string_view text);
// Compares number by number; missing numbers count as 0 ("2.0" == "2.0.0").
int ComparePackageVersions(const PackageVersion& a, const PackageVersion& b);

struct TPackageManifest {
    std::string Version; // as written; empty when the manifest gives none
    bool TreeLayout = false;
    std::vector<std::string> Remove; // relative to the application folder, '/'-separated
};

// Parses and checks a manifest. EPackageManifestError "The package manifest is not valid: <what>"
// for malformed JSON, a format other than 1, a version that is not dot-separated numbers, an unknown
// layout, or a removal path that is empty, absolute, holds "." or "..", or names the updater's own
// folders.
TPackageManifest ParsePackageManifest(std::string_view json);

// The version installed in appFolder: the kept manifest's, else the ProductVersion of the
// application's executable when it is dot-separated numbers; empty when neither says.
std::string InstalledVersion(const std::string& appFolder, const std::string& appFileName);

// EPackageVersionError "Package version <p> is older than the installed version <i>" when the
// package's version is lower than the installed one; nothing when either is unknown.
void CheckPackageVersion(const TPackageManifest& manifest, const std::string& installedVersion);

// The version the kept manifest in appFolder records; empty when no manifest with a version was
// installed there (the executable's own version does not count here).
std::string KeptManifestVersion(const std::string& appFolder);

// Once a manifest recorded the installed version, a package must say its own: one without a manifest,
// or whose manifest gives no version, could be any older release, and installing it would drop the
// installed version that later packages are judged against. EPackageVersionError "Package has no
// version; the installed version is <v>" then (manifest null: the package has none); nothing while no
// kept manifest records a version, so plain packages install as always.
void RequirePackageVersion(const TPackageManifest* manifest, const std::string& appFolder);
