// What an update package holds beyond plain files, read before anything is written: its manifest
// (the opt-in to folder trees, symbolic links, removals and the version rule).
#pragma once

#include "PackageManifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TZipEntryInfo;

struct TPackageContents {
    std::optional<TPackageManifest> Manifest;
    bool DirectoryRead = false; // false: the directory could not be read (the extraction will say why)
};

// Whether the entry is the package's manifest.
bool IsManifestEntry(const TZipEntryInfo& entry);

// Reads the package's directory and parses its manifest (unpacked into a scratch folder under the
// system's temporary folder, never into the application folder). A package whose directory can't be
// read gives nothing here: the extraction reports it as it always has. EPackageManifestError when
// the manifest is malformed or can't be unpacked.
TPackageContents InspectPackage(const std::filesystem::path& package);
