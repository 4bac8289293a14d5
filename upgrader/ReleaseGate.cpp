/*
 * Decides from a signed release record whether an update installs, then serves that record to the
 * later steps. Check fetches "<descriptor URL>.release", opens it with the key file's keys and
 * keeps the record only when the verdict is Install, so Check must run before Active, StaleFiles,
 * FetchChanged and KeepInstalled. Check also loads the installed release, and StaleFiles and
 * FetchChanged need it too. FetchChanged fetches the changed spans of the package by range
 * requests into a side file, which AssembleDeltaPackage then turns into writeTo.
 */
#include "ReleaseGate.h"

#include "FetchUrlBytes.h"
#include "PackageManifest.h"
#include "PackageSignature.h"
#include "PosixIo.h"
#include "ReleaseDelta.h"
#include "ReleaseEnvelope.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

std::optional<TReleaseKeyFile> TReleaseGate::KeysFor(const std::filesystem::path& appFolder,
                                                     const std::string& appFileName) {
    if (!PublisherKeyPresent(appFolder, appFileName))
        return std::nullopt;
    auto keys = LoadReleaseKeyFile(PublisherKeyPath(appFolder, appFileName));
    // A key file that loads but names no app id counts the same as no key file.
    if (!keys || keys->AppId.empty())
        return std::nullopt;
    return keys;
}

TReleaseDecision TReleaseGate::Check(const std::string& descriptorUrl, const TReleaseKeyFile& keys,
                                     const std::filesystem::path& appFolder, const std::string& appFileName) {
    // Cleared first, so a refusal or an up-to-date verdict leaves Active false even after an
    // earlier Install.
    m_Record.reset();
    const std::string url = descriptorUrl + ".release";
    // Signed content: where it comes from does not matter, so redirects are followed.
    const auto bytes = FetchUrlBytes(url, kMaxReleaseEnvelopeBytes, TRedirects::Follow);
    if (!bytes)
        return {TReleaseVerdict::Refuse, "The signed release record " + url + " could not be fetched"};
    TReleaseRecord record;
    try {
        const TSignedRelease release = ParseSignedRelease(*bytes);
        record = OpenSignedRelease(release, keys.Keys);
        // The raw text is kept, and KeepInstalled later saves exactly this text.
        m_RecordText = release.RecordText;
    } catch (const EReleaseRecordError& e) {
        return {TReleaseVerdict::Refuse, e.Message};
    }
    m_Installed = LoadInstalledRelease(appFolder);
    const std::string installedVersion =
        m_Installed ? m_Installed->Version : InstalledVersion(appFolder.string(), appFileName);
    TReleaseDecision decision =
        DecideRelease(record, keys, m_Installed, installedVersion, static_cast<int64_t>(std::time(nullptr)));
    if (decision.Verdict == TReleaseVerdict::Install)
        m_Record = std::move(record);
    return decision;
}

std::vector<std::string> TReleaseGate::StaleFiles() const {
    std::vector<std::string> stale;
    if (!m_Record || !m_Installed)
        return stale;
    for (std::string& path : ::StaleFiles(*m_Installed, *m_Record)) {
        // The first path component: "lib/a.so" gives "lib", and a path without '/' stays whole
        // because substr up to npos takes all of it.
        const std::string top = path.substr(0, path.find('/'));
        if (top.rfind(kManifestFolder, 0) != 0) // .patchwell and the backup folders stay the updater's
            stale.push_back(std::move(path));
    }
    return stale;
}

bool TReleaseGate::KeepInstalled(const std::filesystem::path& appFolder) const {
    // With no record there is nothing to save, and that counts as success.
    if (!m_Record)
        return true;
    try {
        SaveInstalledRelease(appFolder, m_RecordText);
        return true;
    } catch (const EReleaseRecordError&) {
        return false;
    }
}

TReleaseGate::TDeltaResult
TReleaseGate::FetchChanged(const std::filesystem::path& appFolder, const std::string& packageFile,
                           const std::string& writeTo,
                           const std::function<bool(uint64_t fetched, uint64_t planned)>& progress) {
    if (!m_Record || !m_Installed)
        return TDeltaResult::FullDownload;
    const TDeltaPlan plan = PlanDelta(*m_Record, appFolder);
    // The spans land beside the package, and go whatever happens.
    const std::string spansFile = packageFile + ".ranges";
    struct Remove {
        const std::string& path;
        // The destructor unlinks the spans file on every return, cancelled or failed ones
        // included.
        ~Remove() { ::unlink(path.c_str()); }
    } removeSpans{spansFile};
    ::unlink(spansFile.c_str());
    const posixio::UniqueFd fd = posixio::openFd(spansFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd)
        return TDeltaResult::FullDownload;
    uint64_t fetched = 0;
    bool cancelled = false;
    // The first call announces the planned total and lets the caller cancel before any request is
    // made.
    if (progress && !progress(0, plan.Bytes))
        return TDeltaResult::Cancelled;
    // Several spans go in one request while the server answers several ranges at once (one round
    // trip for many small changes); from its first answer otherwise, one span per request.
    bool several = plan.Spans.size() > 1;
    for (size_t next = 0; next < plan.Spans.size();) {
        if (several) {
            const size_t end = std::min(plan.Spans.size(), next + kRangesPerRequest);
            std::vector<TByteRange> batch;
            uint64_t batchBytes = 0;
            for (size_t i = next; i < end; ++i) {
                batch.push_back({plan.Spans[i].First, plan.Spans[i].Last});
                // The spans are inclusive: First 100 and Last 199 make 100 bytes.
                batchBytes += plan.Spans[i].Last - plan.Spans[i].First + 1;
            }
            // Marks the offset before the batch, so that an answer which is not Partial can be cut
            // off and the file rewound to this point.
            const off_t mark = ::lseek(fd.get(), 0, SEEK_CUR);
            const TRangeAnswer answer = FetchUrlRanges(
                m_Record->PackageUrl, batch, m_Record->PackageSize, fd.get(), [&](uint64_t written) {
                    cancelled = progress && !progress(fetched + written, plan.Bytes);
                    return !cancelled;
                });
            if (cancelled)
                return TDeltaResult::Cancelled;
            if (answer == TRangeAnswer::Partial) {
                // A Partial answer delivered every span of the batch.
                fetched += batchBytes;
                next = end;
                continue;
            }
            // Whatever that answer wrote goes; the same spans are asked for one at a time.
            if (mark < 0 || ::ftruncate(fd.get(), mark) != 0 || ::lseek(fd.get(), mark, SEEK_SET) != mark)
                return TDeltaResult::FullDownload;
            // The same span at next is then fetched on its own in this pass, and so is every later
            // span.
            several = false;
        }
        const TDeltaSpan& span = plan.Spans[next];
        const TRangeAnswer answer =
            FetchUrlRange(m_Record->PackageUrl, span.First, span.Last, m_Record->PackageSize, fd.get(),
                          [&](uint64_t written) {
                              cancelled = progress && !progress(fetched + written, plan.Bytes);
                              return !cancelled;
                          });
        if (cancelled)
            return TDeltaResult::Cancelled;
        // A single span that does not come back Partial means the package cannot be assembled from
        // ranges.
        if (answer != TRangeAnswer::Partial)
            return TDeltaResult::FullDownload;
        fetched += span.Last - span.First + 1;
        ++next;
    }
    // A non-empty text from AssembleDeltaPackage is a problem found while assembling.
    if (!AssembleDeltaPackage(*m_Record, plan, spansFile, writeTo).empty())
        return TDeltaResult::FullDownload; // the full download empties the package file first
    return TDeltaResult::Ready;
}
