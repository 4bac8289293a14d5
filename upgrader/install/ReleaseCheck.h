// What the updater makes of a verified release record: refuse it, say the application is up to date,
// or install it, and afterwards keep it as the installed release.
//
// The installed release is the record last installed, kept in the application folder as
// ".patchwell/release.json" (the record's JSON text as it was signed). Its sequence and version guard
// against older records served again, and its file list tells which files a later release no longer
// has (those, and only those, an update removes: a file no release installed is the user's).
#pragma once

#include "ReleaseKeys.h"
#include "ReleaseRecord.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

constexpr const char* kInstalledReleaseName = ".patchwell/release.json";

enum class TReleaseVerdict { Install, UpToDate, Refuse };

struct TReleaseDecision {
    TReleaseVerdict Verdict = TReleaseVerdict::Refuse;
    // Refuse: why (for the error box); UpToDate: "<version> is already installed."
    std::string Message;
};

// The record against the application's key file, the installed release (if any), the installed
// version (the installed release's, else the manifest's or the executable's; empty when unknown) and
// the time now (seconds since 1970, UTC). Refusals, in this order:
//   "The release record is for the application "<id>", not "<expected>""
//   "The release record is for the channel "<c>", not "<expected>""
//   "The update information expired on <time>; the update server may be stale."
//   "The release record's sequence <n> is older than the installed one <m>"
//   "Release version <v> is older than the installed version <w>"
TReleaseDecision DecideRelease(const TReleaseRecord& record, const TReleaseKeyFile& keys,
                               const std::optional<TReleaseRecord>& installed,
                               const std::string& installedVersion, int64_t now);

// The installed release of appFolder; nullopt when none was kept (or the file is not a record).
std::optional<TReleaseRecord> LoadInstalledRelease(const std::filesystem::path& appFolder);
// Keeps recordText as the installed release (written beside, then renamed into place).
// EReleaseRecordError when it can't be written.
void SaveInstalledRelease(const std::filesystem::path& appFolder, const std::string& recordText);

// The paths the installed release put in the folder that the new one does not ship.
std::vector<std::string> StaleFiles(const TReleaseRecord& installed, const TReleaseRecord& next);

// The downloaded package against the record, read piece by piece and never past the signed size.
// Empty when it matches; else "The package is <n> bytes; the release record says <m>", "The package
// holds more bytes than the release record's <m>", "The package's SHA-256 differs from the release
// record's", or "Cannot read package file "<path>". <reason>".
std::string CheckPackageAgainstRecord(const std::filesystem::path& package, const TReleaseRecord& record);
