/*
 * Reads a package's zip directory and manifest before extraction and refuses entries that would
 * land in the updater's own folders or hold "." or ".." parts. InspectPackage reads the directory
 * once and notes the manifest entry's uncompressed size. It then extracts only that entry into a
 * ScratchFolder through unpackManifest and parses it. Finally it hands the same TUnZip to
 * CheckPackageEntries with the layout the manifest chose. PlaceInFolder rebuilds an entry's place
 * as extraction would, and WhyEntryRefused judges that place one part at a time.
 */
#include "PackageContents.h"

#include "UnZip.h"
#include "UpdateTransaction.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A manifest is a few lines; anything larger is not one.
constexpr uint64_t kMaxManifestSize = 1 << 20;

class ScratchFolder {
public:
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which callers must check
    // before use.
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "patchwell-manifest-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder() {
        // Errors from remove_all go into ec, so the destructor never throws.
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string unpackManifest(const fs::path& package, uint64_t size) {
    // The size comes from the zip directory and is checked before anything is unpacked.
    if (size > kMaxManifestSize)
        throw EPackageManifestError("The package manifest is not valid: it is larger than 1 MB");
    ScratchFolder scratch;
    if (scratch.path().empty())
        throw EPackageManifestError("The package manifest can't be read: no temporary folder");
    TUnZip unzip;
    unzip.ZipName = package.string();
    unzip.DestDir = scratch.path().string();
    unzip.RootDir = scratch.path().string();
    // Only the manifest entry is extracted, into the scratch folder.
    unzip.DoAll = false;
    unzip.FilesList = {kManifestName};
    unzip.RecreateDirs = true;
    unzip.RetainAttributes = false;
    unzip.OverwriteMode = TUZOverwriteMode::Always;
    unzip.ExtractFiles();
    // Read in binary so the JSON parser sees the bytes exactly as stored.
    std::ifstream in(scratch.path() / kManifestName, std::ios::binary);
    if (!in)
        throw EPackageManifestError("The package manifest can't be read from the package");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string PlaceInFolder(const TZipEntryInfo& entry, bool tree) {
    if (!tree)
        return entry.FileName.empty() ? std::string() : entry.FileName;
    // Example: Folder "/app//bin/" and FileName "x.so" split into "", "app", "", "bin", "x.so";
    // the empty parts are dropped, giving "app/bin/x.so".
    std::string stored = entry.Folder + entry.FileName;
    if (HasDrivePrefix(stored))
        stored.erase(0, 2);
    std::string place;
    size_t start = 0;
    // The "<=" lets the text after the last slash count as a part; a trailing slash yields an
    // empty part, which is skipped.
    while (start <= stored.size()) {
        size_t slash = stored.find('/', start);
        if (slash == std::string::npos)
            slash = stored.size();
        if (slash > start) {
            if (!place.empty())
                place += '/';
            place.append(stored, start, slash - start);
        }
        start = slash + 1;
    }
    return place;
}

std::string WhyEntryRefused(const TZipEntryInfo& entry, bool tree) {
    if (IsManifestEntry(entry))
        return {};
    const std::string place = PlaceInFolder(entry, tree);
    if (tree && entry.IsDirectory() && place == kManifestFolder)
        return {}; // the manifest's folder, as the packer stores it
    size_t start = 0;
    // Only the first part is compared with the backup and manifest folder names, so
    // "sub/.patchwell/x" passes while ".patchwell/x" is refused; "." and ".." are refused at any
    // depth, and an empty place is never refused.
    for (bool first = true; start <= place.size() && !place.empty(); first = false) {
        size_t slash = place.find('/', start);
        if (slash == std::string::npos)
            slash = place.size();
        const std::string part = place.substr(start, slash - start);
        if (part == "." || part == "..")
            return "its path holds a \"" + part + "\" part";
        if (first && UpdateTransaction::IsBackupName(part))
            return "it lies in the updater's backup folder " + part;
        if (first && part == kManifestFolder)
            return "it lies in the updater's own folder " + part + "/";
        start = slash + 1;
    }
    return {};
}

void CheckPackageEntries(TUnZip& unzip, bool tree) {
    try {
        // An unreadable directory returns quietly here, leaving extraction to report it.
        unzip.ReadZipDirectory();
    } catch (const std::exception&) {
        return;
    }
    for (int i = 0; i < unzip.Count(); ++i) {
        const TZipEntryInfo& entry = unzip.Entry(i);
        // The first refused entry stops the check, so later bad entries go unnamed.
        if (const std::string why = WhyEntryRefused(entry, tree); !why.empty())
            throw EPackageContentsError("The package entry \"" + entry.FullName() + "\" is refused: " + why +
                                        "; nothing was written");
    }
}

bool IsManifestEntry(const TZipEntryInfo& entry) {
    return entry.Folder + entry.FileName == kManifestName;
}

TPackageContents InspectPackage(const fs::path& package) {
    TPackageContents contents;
    TUnZip unzip;
    std::optional<uint64_t> manifestSize;
    try {
        unzip.ZipName = package.string();
        unzip.ReadZipDirectory();
        for (int i = 0; i < unzip.Count(); ++i) {
            const TZipEntryInfo& entry = unzip.Entry(i);
            if (IsManifestEntry(entry))
                manifestSize = entry.UncompressedSize();
        }
    } catch (const std::exception&) {
        // Default contents keep DirectoryRead false, so the caller's extraction goes on to report
        // the error itself.
        return {};
    }
    contents.DirectoryRead = true;
    if (manifestSize)
        contents.Manifest = ParsePackageManifest(unpackManifest(package, *manifestSize));
    // Entries are judged as a tree only when a manifest asks for it; otherwise by file name alone.
    CheckPackageEntries(unzip, contents.Manifest && contents.Manifest->TreeLayout);
    return contents;
}
