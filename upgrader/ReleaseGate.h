// The signed release record's part in an update, for an application whose key file names it
// ("app-id:", see install/ReleaseKeys.h); every other application updates as before.
//
// Before anything is downloaded the record is fetched from "<descriptor URL>.release", verified and
// judged against the installed release (refuse, up to date, or install). The package then comes from
// the record's own address and must have exactly the record's size and SHA-256; once it is installed,
// the record is kept as the installed release, and the next update removes what this one installed
// and that one no longer ships.
#pragma once

#include "ReleaseCheck.h"
#include "ReleaseKeys.h"
#include "ReleaseRecord.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TReleaseGate {
public:
    // The key file of an application that takes release records; nullopt for any other (no key
    // file, or one without "app-id:"), and for a key file that can't be read (the package signature
    // check reports that one as before).
    static std::optional<TReleaseKeyFile> KeysFor(const std::filesystem::path& appFolder,
                                                  const std::string& appFileName);

    // Fetches and verifies the record, then decides. A record that can't be fetched, is not valid or
    // not signed by a trusted key is refused with the reason.
    TReleaseDecision Check(const std::string& descriptorUrl, const TReleaseKeyFile& keys,
                           const std::filesystem::path& appFolder, const std::string& appFileName);

    bool Active() const { return m_Record.has_value(); }
    const TReleaseRecord& Record() const { return *m_Record; }

    // The files the installed release put in the folder that this release no longer ships (the
    // updater's own folders never among them).
    std::vector<std::string> StaleFiles() const;
    // Only what changed: with an installed release, the entries the folder lacks are fetched from the
    // package by range requests (ReleaseDelta.h) and put together in writeTo (a path that reaches the
    // caller's own package file; the fetched spans wait beside packageFile), already checked
    // entry by entry against the record. FullDownload when there is no installed release, the server
    // ignores ranges, the package's length is not the record's, or anything fails (the full download then
    // decides); Cancelled when progress said to stop. progress hears the bytes fetched so far and the bytes
    // planned.
    enum class TDeltaResult { Ready, FullDownload, Cancelled };
    TDeltaResult FetchChanged(const std::filesystem::path& appFolder, const std::string& packageFile,
                              const std::string& writeTo,
                              const std::function<bool(uint64_t fetched, uint64_t planned)>& progress);

    // Keeps the record as the installed release; false when it could not be written.
    bool KeepInstalled(const std::filesystem::path& appFolder) const;

private:
    std::optional<TReleaseRecord> m_Record;
    std::string m_RecordText;
    std::optional<TReleaseRecord> m_Installed;
};
