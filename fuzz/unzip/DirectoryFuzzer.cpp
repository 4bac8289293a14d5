// Reads the directory of arbitrary bytes, recovery scan included, and walks the entries.
#include "Exceptions.h"
#include "FuzzSandbox.h"
#include "UnZip.h"

#include <filesystem>

// Each run writes the bytes to the sandbox's archive file and reads them through the same TUnZip
// settings a caller would use; only an Exception from the library is caught.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSandbox sandbox;
    // The input length's parity alternates the archive's name between "a.exe" and "a.zip".
    const std::string archive = sandbox.writeArchive(data, size, size % 2 ? "a.exe" : "a.zip");
    TUnZip unzip;
    unzip.DoProcessMessages = false;
    // Lengths divisible by three read an incomplete directory with izAssumeMulti, all others with
    // izAssumeBad, so both modes are reached.
    unzip.IncompleteZipMode = size % 3 == 0 ? izAssumeMulti : izAssumeBad;
    unzip.ZipName = archive;
    try {
        unzip.ReadZipDirectory();
        uint64_t sum = 0;
        for (int i = 0; i < unzip.Count(); ++i) {
            const TZipEntryInfo& e = unzip.Entry(i);
            // Summing every size and name length makes each entry's fields actually read.
            sum += e.CompressedSize() + e.UncompressedSize() + e.FileName.size() + e.Folder.size();
        }
        unzip.SortMode = TZipSortMode::ByName;
        unzip.SortMode = TZipSortMode::ByRate;
        (void)unzip.ZipComment();
        // The sum is compared only so it counts as used; both branches return 0.
        if (sum == 1)
            return 0;
    } catch (const Exception&) {
    }
    return 0;
}
