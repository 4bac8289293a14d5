// Extracts arbitrary bytes as an archive into a scratch folder and checks that nothing appears
// outside the destination, and no temporary file is left behind.
#include "Exceptions.h"
#include "FuzzSandbox.h"
#include "UnZip.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSandbox sandbox;
    const std::string archive = sandbox.writeArchive(data, size, "a.zip");
    const fs::path dest = sandbox.root / "out" / "dest";
    std::error_code ec;
    fs::remove_all(sandbox.root / "out", ec);
    fs::create_directories(dest);

    TUnZip unzip;
    unzip.DoProcessMessages = false;
    unzip.DoAll = true;
    unzip.RecreateDirs = size % 2 == 0;
    unzip.OverwriteMode = TUZOverwriteMode::Always;
    unzip.IncompleteZipMode = izAssumeBad;
    unzip.Password = size % 3 == 0 ? "" : "password";
    unzip.OnHandleMessage = [](TUnZip*, int, const std::string&, const std::string&, unsigned, int&) {};
    unzip.ZipName = archive;
    unzip.DestDir = dest.string();
    // Entries may themselves be named like a temporary file; only names no entry produced count.
    std::set<fs::path> produced;
    unzip.OnEndUnZip = [&](TUnZip*, int, const std::string& name) { produced.insert(fs::path(name)); };
    try {
        unzip.ExtractFiles();
        unzip.ZipName = archive + "-"; // a second run over the same directory
        unzip.ZipName = archive;
        unzip.ExtractFiles();
    } catch (const Exception&) {
    }
    // Only the destination folder may have been written to.
    for (const auto& e : fs::directory_iterator(sandbox.root / "out"))
        if (e.path() != dest) {
            std::fprintf(stderr, "written outside the destination: %s\n", e.path().c_str());
            std::abort();
        }
    for (const auto& e : fs::directory_iterator(sandbox.root))
        if (e.path().filename() != "a.zip" && e.path().filename() != "out") {
            std::fprintf(stderr, "written outside the destination: %s\n", e.path().c_str());
            std::abort();
        }
    // Temporary outputs are always plain files: a folder that an entry's stored path names may carry
    // the prefix too (and stays behind when that entry fails).
    for (const auto& e : fs::recursive_directory_iterator(dest, fs::directory_options::none, ec))
        if (!e.is_directory() && e.path().filename().string().rfind(UnZipTempPrefix, 0) == 0 &&
            !produced.count(e.path())) {
            std::fprintf(stderr, "temporary file left: %s\n", e.path().c_str());
            std::abort();
        }
    return 0;
}
