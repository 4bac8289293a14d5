#include "ReleaseGate.h"

#include "FetchUrlBytes.h"
#include "PackageManifest.h"
#include "PackageSignature.h"
#include "ReleaseEnvelope.h"

#include <ctime>

std::optional<TReleaseKeyFile> TReleaseGate::KeysFor(const std::filesystem::path& appFolder,
                                                     const std::string& appFileName) {
    if (!PublisherKeyPresent(appFolder, appFileName))
        return std::nullopt;
    auto keys = LoadReleaseKeyFile(PublisherKeyPath(appFolder, appFileName));
    if (!keys || keys->AppId.empty())
        return std::nullopt;
    return keys;
}

TReleaseDecision TReleaseGate::Check(const std::string& descriptorUrl, const TReleaseKeyFile& keys,
                                     const std::filesystem::path& appFolder, const std::string& appFileName) {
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
        const std::string top = path.substr(0, path.find('/'));
        if (top.rfind(kManifestFolder, 0) != 0) // .patchwell and the backup folders stay the updater's
            stale.push_back(std::move(path));
    }
    return stale;
}

bool TReleaseGate::KeepInstalled(const std::filesystem::path& appFolder) const {
    if (!m_Record)
        return true;
    try {
        SaveInstalledRelease(appFolder, m_RecordText);
        return true;
    } catch (const EReleaseRecordError&) {
        return false;
    }
}
