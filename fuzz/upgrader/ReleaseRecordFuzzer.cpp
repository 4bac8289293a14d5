// Feeds arbitrary bytes to the release record's readers: the signed envelope (and, with a fixed
// trusted key, its verification through any rotation chain it carries), the record itself, a key
// chain file and an application's key file.
#include "ReleaseCheck.h"
#include "ReleaseEnvelope.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Any key will do: the parsers and the chain walk are what is fuzzed, not Ed25519.
    static const Ed25519PublicKey trusted{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    try {
        const TSignedRelease release = ParseSignedRelease(bytes);
        (void)OpenSignedRelease(release, {trusted});
    } catch (const EReleaseRecordError&) {
    }
    try {
        const TReleaseRecord record = ParseReleaseRecord(bytes);
        (void)ParseReleaseRecord(ReleaseRecordJson(record)); // what the packer writes reads back
        TReleaseKeyFile keys;
        keys.AppId = record.AppId;
        (void)DecideRelease(record, keys, record, record.Version, 0);
        (void)StaleFiles(record, record);
    } catch (const EReleaseRecordError&) {
    }
    try {
        (void)ParseRotationLines(bytes);
    } catch (const EReleaseRecordError&) {
    }
    (void)ParseReleaseKeyFile(bytes);
    (void)ParseUtcTime(bytes);
    return 0;
}
