/*
 * Decides what happens to a release record that has already been verified, keeps the installed
 * record on disk, lists the files a new release drops, and checks a downloaded package's size and
 * SHA-256 against the record. LoadInstalledRelease reads back the record text that
 * SaveInstalledRelease wrote, and its result is the `installed` argument that DecideRelease and
 * StaleFiles take. The saved record is what makes the later sequence and version guards work, so
 * it should only be saved after an install has succeeded.
 */
#include "ReleaseCheck.h"

#include "NoFollowPath.h"
#include "PackageManifest.h"
#include "PosixIo.h"
#include "Sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TReleaseDecision DecideRelease(const TReleaseRecord& record, const TReleaseKeyFile& keys,
                               const std::optional<TReleaseRecord>& installed,
                               const std::string& installedVersion, int64_t now) {
    const auto refuse = [](std::string message) {
        return TReleaseDecision{TReleaseVerdict::Refuse, std::move(message)};
    };
    if (record.AppId != keys.AppId)
        return refuse("The release record is for the application \"" + record.AppId + "\", not \"" +
                      keys.AppId + "\"");
    if (record.Channel != keys.Channel)
        return refuse("The release record is for the channel \"" + record.Channel + "\", not \"" +
                      keys.Channel + "\"");
    // Expiry is inclusive: with Expires = 1000, a `now` of 1000 is already refused.
    if (now >= record.Expires)
        return refuse("The update information expired on " + FormatUtcTime(record.Expires) +
                      "; the update server may be stale.");
    // Equal sequences pass this check, so a record served again reaches the version comparison
    // below and normally ends as UpToDate.
    if (installed && record.Sequence < installed->Sequence)
        return refuse("The release record's sequence " + std::to_string(record.Sequence) +
                      " is older than the installed one " + std::to_string(installed->Sequence));
    // When a saved record exists, its version wins and `installedVersion` is ignored entirely.
    const std::string current = installed ? installed->Version : installedVersion;
    const auto next = ParsePackageVersion(record.Version);
    const auto have = ParsePackageVersion(current);
    // If either version fails to parse (for example, `installedVersion` is empty and no record was
    // saved), no ordering is attempted and the record is installed.
    if (next && have) {
        const int order = ComparePackageVersions(*next, *have);
        if (order < 0)
            return refuse("Release version " + record.Version + " is older than the installed version " +
                          current);
        if (order == 0)
            return {TReleaseVerdict::UpToDate, record.Version + " is already installed."};
    }
    return {TReleaseVerdict::Install, {}};
}

// A missing or unreadable file and a text that ParseReleaseRecord rejects both give nullopt, so a
// damaged file reads as no installed release. Exceptions of any other type propagate.
std::optional<TReleaseRecord> LoadInstalledRelease(const fs::path& appFolder) {
    std::ifstream in(appFolder / kInstalledReleaseName, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        return ParseReleaseRecord(text);
    } catch (const EReleaseRecordError&) {
        return std::nullopt;
    }
}

void SaveInstalledRelease(const fs::path& appFolder, const std::string& recordText) {
    const fs::path target = appFolder / kInstalledReleaseName;
    // Only the last path component is used as the name, because the write goes relative to the
    // manifest folder's descriptor opened below.
    const std::string name = target.filename().string(), temp = name + ".tmp";
    // Written from the folder's descriptor into its own ".patchwell" folder, never through a link
    // standing at that name.
    const posixio::UniqueFd folder = posixio::openFd(appFolder, O_RDONLY | O_DIRECTORY);
    // The result of mkdirat is ignored: the folder may already exist, and a real failure shows up
    // when it is opened.
    if (folder)
        ::mkdirat(folder.get(), kManifestFolder, 0755);
    const posixio::UniqueFd own =
        folder ? nofollow::OpenFolderAt(folder.get(), kManifestFolder) : posixio::UniqueFd();
    bool written = false;
    // A temp file left by an interrupted save is removed first, so that the O_EXCL create can
    // succeed.
    if (own) {
        ::unlinkat(own.get(), temp.c_str(), 0);
        const posixio::UniqueFd fd(
            ::openat(own.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // The chain stops at the first failing step. The rename happens only after the data is
        // synced, so the old record stays whole until the new one is complete.
        written = fd && posixio::writeAll(fd.get(), recordText.data(), recordText.size()) &&
                  ::fsync(fd.get()) == 0 && ::renameat(own.get(), temp.c_str(), own.get(), name.c_str()) == 0;
    }
    if (!written) {
        // errno is taken before unlinkat, which could otherwise overwrite the reason given in the
        // message.
        const int error = errno;
        if (own)
            ::unlinkat(own.get(), temp.c_str(), 0);
        throw EReleaseRecordError("Cannot keep the installed release in \"" + target.string() + "\". " +
                                  std::strerror(error));
    }
    ::fsync(own.get());
}

// Matching is by path only. A file shipped by both releases is never stale, even if its content
// changed. The result keeps the order of installed.Files.
std::vector<std::string> StaleFiles(const TReleaseRecord& installed, const TReleaseRecord& next) {
    std::set<std::string> shipped;
    for (const TReleaseFile& file : next.Files)
        shipped.insert(file.Path);
    std::vector<std::string> stale;
    for (const TReleaseFile& file : installed.Files)
        if (!shipped.count(file.Path))
            stale.push_back(file.Path);
    return stale;
}

std::string CheckPackageAgainstRecord(const fs::path& package, const TReleaseRecord& record) {
    const auto digest = DigestFile(package, record.PackageSize);
    if (!digest)
        return "Cannot read package file \"" + package.string() + "\". " + std::strerror(errno);
    // Checks run in this order: a longer package, then any other size difference (a shorter one),
    // then the hash.
    if (digest->Size > record.PackageSize)
        return "The package holds more bytes than the release record's " + std::to_string(record.PackageSize);
    if (digest->Size != record.PackageSize)
        return "The package is " + std::to_string(digest->Size) + " bytes; the release record says " +
               std::to_string(record.PackageSize);
    if (digest->Sha256Hex != record.PackageSha256)
        return "The package's SHA-256 differs from the release record's";
    return {};
}
