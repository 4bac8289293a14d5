// The release record: what a publication of an application is, in JSON (UTF-8), e.g.
//   { "format": 1, "app_id": "org.example.tool", "channel": "stable", "version": "2.1.0",
//     "sequence": 1765627200, "expires": "2027-01-12T12:00:00Z",
//     "package": { "url": "https://updates.example.org/tool-2.1.0.zip", "size": 123456,
//                  "sha256": "<64 hex digits>" },
//     "files": [ { "path": "lib/libacme.so.2.1", "size": 2000, "sha256": "<64 hex digits>",
//                  "mode": 493, "offset": 0, "header": 58, "compressed": 812, "method": 8 },
//                { "path": "lib/libacme.so", "size": 14, "sha256": "...", "mode": 41471,
//                  "link": "libacme.so.2.1", "offset": 870, "header": 54, "compressed": 14, "method": 0 } ] }
// `sequence` grows with every publication; `expires` is a UTC time; `files` lists every file and link
// the package installs (not folders), with the Unix mode, the link text for a link, and where its
// entry lies in the package: the local header's offset, the header's length with name and extra field,
// the stored (compressed) size and the method. The record travels signed (ReleaseEnvelope.h).
#pragma once

#include "Exceptions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A record (or its envelope) that is not what the format asks for; the message says what is wrong.
class EReleaseRecordError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EReleaseRecordError"; }
};

struct TReleaseFile {
    std::string Path; // '/'-separated, relative to the application folder
    uint64_t Size = 0;
    std::string Sha256; // of the installed bytes (a link's: its text)
    uint32_t Mode = 0;
    std::string LinkTarget; // a link's text; empty for a file
    uint64_t EntryOffset = 0;
    uint64_t HeaderSize = 0;
    uint64_t CompressedSize = 0;
    uint32_t Method = 0;
    bool IsLink() const { return !LinkTarget.empty(); }
};

struct TReleaseRecord {
    std::string AppId;
    std::string Channel;
    std::string Version; // dot-separated numbers
    uint64_t Sequence = 0;
    int64_t Expires = 0; // seconds since 1970 (UTC)
    std::string PackageUrl;
    uint64_t PackageSize = 0;
    std::string PackageSha256;
    std::vector<TReleaseFile> Files;
};

// Parses and checks a record: EReleaseRecordError "The release record is not valid: <what>".
TReleaseRecord ParseReleaseRecord(std::string_view json);
// The record as JSON text (one line per file), as the packing tool writes it.
std::string ReleaseRecordJson(const TReleaseRecord& record);

// "YYYY-MM-DDTHH:MM:SSZ" (or with "+HH:MM"/"-HH:MM"); nullopt for anything else.
std::optional<int64_t> ParseUtcTime(std::string_view text);
// "YYYY-MM-DDTHH:MM:SSZ"
std::string FormatUtcTime(int64_t seconds);
