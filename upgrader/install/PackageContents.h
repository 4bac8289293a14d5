// What an update package holds beyond plain files, read before anything is written: its manifest
// (the opt-in to folder trees, symbolic links, removals and the version rule).
#pragma once

#include "Exceptions.h"
#include "PackageManifest.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class TUnZip;
class TZipEntryInfo;

// The package holds an entry the updater never writes; the message names it and says why.
class EPackageContentsError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EPackageContentsError"; }
};

struct TPackageContents {
    std::optional<TPackageManifest> Manifest;
    bool DirectoryRead = false; // false: the directory could not be read (the extraction will say why)
};

// Whether the entry is the package's manifest.
bool IsManifestEntry(const TZipEntryInfo& entry);

// Where the entry lands below the application folder, '/'-separated: in a tree package its stored
// path, less a drive prefix, a leading '/' and empty parts (as the extraction places it); in a flat
// one its file name. A folder entry's place is its folder.
std::string PlaceInFolder(const TZipEntryInfo& entry, bool tree);

// Why the entry may not be written (empty when it may): its place holds a "." or ".." part, is or
// lies in one of the updater's backup folders (".patchwell-backup*"), or lies in ".patchwell/"
// (only the manifest and its folder entry may). The safety net's own files can't be planted.
std::string WhyEntryRefused(const TZipEntryInfo& entry, bool tree);

// EPackageContentsError for the first entry of the package (its directory read by unzip) that may not
// be written. A directory that can't be read is left for the extraction to report.
void CheckPackageEntries(TUnZip& unzip, bool tree);

// Reads the package's directory and parses its manifest (unpacked into a scratch folder under the
// system's temporary folder, never into the application folder). A package whose directory can't be
// read gives nothing here: the extraction reports it as it always has. EPackageManifestError when
// the manifest is malformed or can't be unpacked; EPackageContentsError when an entry may not be
// written (CheckPackageEntries), before anything is.
TPackageContents InspectPackage(const std::filesystem::path& package);
