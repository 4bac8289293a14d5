/*
 * Checks the AES decryptor against archives that the 7z tool writes. findAesField reads the key
 * strength and real method from the extra field, and split cuts the entry data into salt,
 * verifier, ciphertext and code. Init must succeed before Decrypt, and AuthCode is taken after all
 * ciphertext is decrypted.
 */
#include "AesDecryptor.h"

#include "CodecTestSupport.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace codectest;

namespace {

// The AES extra field (0x9901): vendor version, "AE", strength, real method.
struct AesField {
    int strength = 0;
    uint16_t method = 0;
};

// Walks records of a 2-byte id, a 2-byte size and size bytes of data, little-endian. The AES data
// starts at at+4 with a 2-byte version and "AE", so strength sits at at+8 and the method at at+9;
// size >= 7 and the end check keep those reads inside. With no such record strength is 0, which
// the callers' ASSERT_EQ rejects.
AesField findAesField(const Bytes& extra) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        const uint16_t id = static_cast<uint16_t>(extra[at] | extra[at + 1] << 8);
        const uint16_t size = static_cast<uint16_t>(extra[at + 2] | extra[at + 3] << 8);
        if (id == 0x9901 && size >= 7 && at + 4 + size <= extra.size())
            return {extra[at + 8], static_cast<uint16_t>(extra[at + 9] | extra[at + 10] << 8)};
        at += 4 + size;
    }
    return {};
}

// Salt, verifier, ciphertext and authentication code of an AES entry.
struct AesParts {
    const uint8_t* salt;
    const uint8_t* verifier;
    Bytes cipher;
    const uint8_t* authCode;
};

// Data is salt, 2-byte verifier, ciphertext, 10-byte code: for strength 3 and 1000 bytes, the
// ciphertext is bytes 18 to 989 and the code starts at 990.
AesParts split(const RawEntry& e, int strength) {
    const size_t saltLength = unzip::AesDecryptor::SaltLength(strength);
    const size_t overhead =
        saltLength + unzip::AesDecryptor::kVerifierLength + unzip::AesDecryptor::kAuthCodeLength;
    if (e.data.size() < overhead)
        throw std::runtime_error("AES entry too short");
    const uint8_t* p = e.data.data();
    return {p, p + saltLength, Bytes(p + saltLength + 2, p + e.data.size() - 10), p + e.data.size() - 10};
}

const char* kPassword = "correct horse";

} // namespace

TEST(AesDecryptor, SaltLengthByStrength) {
    // Strengths 1 to 3 give 8, 12 and 16 salt bytes; anything else gives 0.
    const std::pair<int, size_t> cases[] = {{0, 0}, {1, 8}, {2, 12}, {3, 16}, {4, 0}, {-1, 0}};
    for (auto [strength, length] : cases)
        EXPECT_EQ(unzip::AesDecryptor::SaltLength(strength), length) << strength;
}

TEST(AesDecryptor, InvalidStrengthFailsInit) {
    const uint8_t salt[16] = {}, verifier[2] = {};
    unzip::AesDecryptor aes;
    EXPECT_FALSE(aes.Init(kPassword, 0, salt, verifier));
    EXPECT_FALSE(aes.Init(kPassword, 4, salt, verifier));
}

// Entries made by 7-Zip at each key size, deflated and stored; the content spans several 4 KiB key
// stream batches and is decrypted in uneven pieces so the counter must carry on mid-block.
TEST(AesDecryptor, DecryptsAndAuthenticatesEntriesMadeBy7z) {
    struct Case {
        const char* option;
        int strength;
        const char* level;
    };
    const Case cases[] = {
        {"AES128", 1, "-mx=5"}, {"AES192", 2, "-mx=5"}, {"AES256", 3, "-mx=5"}, {"AES256", 3, "-mx=0"}};
    const Bytes content = sampleContent(150000, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.level);
        ScratchDir dir;
        writeFile(dir.path() / "in.bin", content);
        ASSERT_EQ(runIn(dir.path(), std::string("7z a -tzip ") + c.level + " -mem=" + c.option + " '-p" +
                                        kPassword + "' t.zip in.bin"),
                  0);
        const RawEntry e = readFirstEntry(dir.path() / "t.zip");
        ASSERT_EQ(e.method, 99);
        const AesField field = findAesField(e.extra);
        ASSERT_EQ(field.strength, c.strength);
        const AesParts parts = split(e, field.strength);

        unzip::AesDecryptor aes;
        ASSERT_TRUE(aes.Init(kPassword, field.strength, parts.salt, parts.verifier));
        Bytes plain = parts.cipher;
        // Pieces go 1, 5, 13, 29, 61 bytes long, so their edges fall inside 16-byte blocks; the
        // last piece is cut to what remains.
        for (size_t pos = 0, step = 1; pos < plain.size(); pos += step, step = step * 2 + 3)
            aes.Decrypt(plain.data() + pos, std::min(step, plain.size() - pos));
        uint8_t code[10];
        aes.AuthCode(code);
        EXPECT_EQ(std::memcmp(code, parts.authCode, 10), 0);

        bool ok = true;
        // Method 8 is deflate (the -mx=5 cases); -mx=0 stores, so the plain bytes are the content.
        const Bytes decoded = field.method == 8 ? inflateRaw(plain, ok) : plain;
        EXPECT_TRUE(ok);
        EXPECT_EQ(decoded, content);

        // A wrong password fails the 2-byte verifier except one time in 65536; then the code differs.
        unzip::AesDecryptor wrong;
        if (wrong.Init("correct horsf", field.strength, parts.salt, parts.verifier)) {
            Bytes data = parts.cipher;
            wrong.Decrypt(data.data(), data.size());
            wrong.AuthCode(code);
            EXPECT_NE(std::memcmp(code, parts.authCode, 10), 0);
        }

        // One flipped ciphertext bit changes the code.
        unzip::AesDecryptor again;
        ASSERT_TRUE(again.Init(kPassword, field.strength, parts.salt, parts.verifier));
        Bytes tampered = parts.cipher;
        tampered[tampered.size() / 2] ^= 0x04;
        again.Decrypt(tampered.data(), tampered.size());
        again.AuthCode(code);
        EXPECT_NE(std::memcmp(code, parts.authCode, 10), 0);
    }
}
