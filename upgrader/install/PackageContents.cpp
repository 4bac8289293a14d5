#include "PackageContents.h"

#include "UnZip.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A manifest is a few lines; anything larger is not one.
constexpr uint64_t kMaxManifestSize = 1 << 20;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "patchwell-manifest-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchFolder() {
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
    if (size > kMaxManifestSize)
        throw EPackageManifestError("The package manifest is not valid: it is larger than 1 MB");
    ScratchFolder scratch;
    if (scratch.path().empty())
        throw EPackageManifestError("The package manifest can't be read: no temporary folder");
    TUnZip unzip;
    unzip.ZipName = package.string();
    unzip.DestDir = scratch.path().string();
    unzip.RootDir = scratch.path().string();
    unzip.DoAll = false;
    unzip.FilesList = {kManifestName};
    unzip.RecreateDirs = true;
    unzip.RetainAttributes = false;
    unzip.OverwriteMode = TUZOverwriteMode::Always;
    unzip.ExtractFiles();
    std::ifstream in(scratch.path() / kManifestName, std::ios::binary);
    if (!in)
        throw EPackageManifestError("The package manifest can't be read from the package");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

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
        return {};
    }
    contents.DirectoryRead = true;
    if (manifestSize)
        contents.Manifest = ParsePackageManifest(unpackManifest(package, *manifestSize));
    return contents;
}
