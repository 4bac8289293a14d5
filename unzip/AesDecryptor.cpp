// WinZip AES decryption. The counter is a 16-byte little-endian number starting at 1, which OpenSSL's
// CTR mode (big-endian increment) cannot produce, so the key stream is made here by encrypting
// counter blocks with AES-ECB, a batch at a time.
#include "AesDecryptor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace unzip {

namespace {
constexpr int kIterations = 1000;
constexpr size_t kBlock = 16;
constexpr size_t kBatchBlocks = 256; // 4 KiB of key stream per ECB call
} // namespace

struct AesDecryptor::State {
    EVP_CIPHER_CTX* cipher = nullptr;
    EVP_MAC* macAlgorithm = nullptr;
    EVP_MAC_CTX* mac = nullptr;
    bool ready = false;
    std::array<uint8_t, kBlock> counter{};
    std::array<uint8_t, kBlock * kBatchBlocks> stream{};
    size_t streamUsed = 0; // bytes of `stream` already consumed
    size_t streamSize = 0;

    ~State() {
        EVP_MAC_CTX_free(mac);
        EVP_MAC_free(macAlgorithm);
        EVP_CIPHER_CTX_free(cipher);
    }

    void refill() {
        std::array<uint8_t, kBlock * kBatchBlocks> counters;
        for (size_t b = 0; b < kBatchBlocks; ++b) {
            for (size_t i = 0; i < kBlock && ++counter[i] == 0; ++i) {
            }
            std::memcpy(counters.data() + b * kBlock, counter.data(), kBlock);
        }
        int outLength = 0;
        EVP_EncryptUpdate(cipher, stream.data(), &outLength, counters.data(),
                          static_cast<int>(counters.size()));
        streamSize = static_cast<size_t>(outLength);
        streamUsed = 0;
    }
};

size_t AesDecryptor::SaltLength(int strength) {
    switch (strength) {
    case 1:
        return 8;
    case 2:
        return 12;
    case 3:
        return 16;
    default:
        return 0;
    }
}

AesDecryptor::AesDecryptor() : state_(std::make_unique<State>()) {}

AesDecryptor::~AesDecryptor() = default;

bool AesDecryptor::Init(std::string_view password, int strength, const uint8_t* salt,
                        const uint8_t verifier[2]) {
    state_ = std::make_unique<State>();
    const size_t saltLength = SaltLength(strength);
    if (saltLength == 0)
        return false;
    const size_t keyLength = saltLength * 2; // 16, 24 or 32
    const EVP_CIPHER* cipherType = keyLength == 16   ? EVP_aes_128_ecb()
                                   : keyLength == 24 ? EVP_aes_192_ecb()
                                                     : EVP_aes_256_ecb();

    // AES key, then HMAC key of the same length, then the 2-byte password verifier.
    std::array<uint8_t, 2 * 32 + kVerifierLength> derived{};
    const size_t derivedLength = 2 * keyLength + kVerifierLength;
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), salt,
                               static_cast<int>(saltLength), kIterations, static_cast<int>(derivedLength),
                               derived.data()) != 1)
        return false;
    if (derived[2 * keyLength] != verifier[0] || derived[2 * keyLength + 1] != verifier[1])
        return false;

    State& s = *state_;
    s.cipher = EVP_CIPHER_CTX_new();
    s.macAlgorithm = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    s.mac = s.macAlgorithm ? EVP_MAC_CTX_new(s.macAlgorithm) : nullptr;
    if (!s.cipher || !s.mac)
        return false;
    if (EVP_EncryptInit_ex(s.cipher, cipherType, nullptr, derived.data(), nullptr) != 1)
        return false;
    EVP_CIPHER_CTX_set_padding(s.cipher, 0);
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(s.mac, derived.data() + keyLength, keyLength, params) != 1)
        return false;
    s.ready = true;
    return true;
}

void AesDecryptor::Decrypt(uint8_t* data, size_t size) {
    State& s = *state_;
    if (!s.ready || size == 0)
        return;
    EVP_MAC_update(s.mac, data, size); // the code covers the ciphertext, so it goes first
    while (size > 0) {
        if (s.streamUsed == s.streamSize)
            s.refill();
        const size_t n = std::min(size, s.streamSize - s.streamUsed);
        const uint8_t* key = s.stream.data() + s.streamUsed;
        for (size_t i = 0; i < n; ++i)
            data[i] ^= key[i];
        s.streamUsed += n;
        data += n;
        size -= n;
    }
}

void AesDecryptor::AuthCode(uint8_t out[10]) {
    State& s = *state_;
    std::memset(out, 0, kAuthCodeLength);
    if (!s.ready)
        return;
    // Finalising consumes a MAC context; finalise a copy so more data may follow.
    EVP_MAC_CTX* copy = EVP_MAC_CTX_dup(s.mac);
    if (!copy)
        return;
    uint8_t full[EVP_MAX_MD_SIZE];
    size_t fullLength = 0;
    if (EVP_MAC_final(copy, full, &fullLength, sizeof full) == 1 && fullLength >= kAuthCodeLength)
        std::memcpy(out, full, kAuthCodeLength);
    EVP_MAC_CTX_free(copy);
}

} // namespace unzip
