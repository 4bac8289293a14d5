#include "TraditionalCrypto.h"

#include "CodecTestSupport.h"
#include "Crc32.h"

#include <gtest/gtest.h>

using namespace codectest;

namespace {

// The check byte is the high byte of the CRC, or of the DOS time when the sizes and CRC follow the
// data (flag bit 3), since the writer did not know the CRC when it wrote the header.
uint8_t expectedCheckByte(const RawEntry& e) {
    return (e.flags & 0x08) ? static_cast<uint8_t>(e.dosTime >> 8) : static_cast<uint8_t>(e.crc >> 24);
}

Bytes decryptEntry(const RawEntry& e, std::string_view password, uint8_t& checkByte) {
    Bytes data = e.data;
    unzip::TraditionalDecryptor decryptor(password);
    checkByte = decryptor.DecryptHeader(data.data());
    // Uneven pieces: the key stream must carry on across calls.
    for (size_t pos = 12, step = 1; pos < data.size(); pos += step, step = step * 2 + 1)
        decryptor.Decrypt(data.data() + pos, std::min(step, data.size() - pos));
    return Bytes(data.begin() + 12, data.end());
}

struct ToolCase {
    const char* label;
    const char* command; // makes t.zip from in.bin with password "Pa55 w0rd!"
    uint16_t method;
    bool descriptor; // flag bit 3 expected
};

} // namespace

TEST(TraditionalDecryptor, DecryptsEntriesMadeByRealTools) {
    const ToolCase cases[] = {
        {"zip -P file", "zip -q -P 'Pa55 w0rd!' t.zip in.bin", 8, true},
        {"zip -P stream", "zip -q -P 'Pa55 w0rd!' t.zip - < in.bin", 8, true},
        {"zip -P stored", "zip -q -0 -P 'Pa55 w0rd!' t.zip in.bin", 0, true},
        {"7z ZipCrypto", "7z a -tzip -mem=ZipCrypto '-pPa55 w0rd!' t.zip in.bin", 8, false},
    };
    const Bytes content = sampleContent(200000, 3);
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        writeFile(dir.path() / "in.bin", content);
        ASSERT_EQ(runIn(dir.path(), c.command), 0);
        const RawEntry e = readFirstEntry(dir.path() / "t.zip");
        ASSERT_TRUE(e.flags & 0x01);
        ASSERT_EQ(e.method, c.method);
        ASSERT_EQ((e.flags & 0x08) != 0, c.descriptor);

        uint8_t check = 0;
        const Bytes plain = decryptEntry(e, "Pa55 w0rd!", check);
        EXPECT_EQ(check, expectedCheckByte(e));
        bool ok = true;
        const Bytes decoded = e.method == 8 ? inflateRaw(plain, ok) : plain;
        EXPECT_TRUE(ok);
        EXPECT_EQ(decoded, content);
        EXPECT_EQ(unzip::Crc32(decoded.data(), decoded.size()), e.crc);

        // The header is random, so a wrong password passes the check byte one time in 256; the data
        // never comes out right.
        const Bytes wrong = decryptEntry(e, "Pa55 w0rd?", check);
        EXPECT_NE(wrong, plain);
    }
}
