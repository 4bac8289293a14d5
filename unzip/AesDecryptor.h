// WinZip AES (AE-1/AE-2): PBKDF2-HMAC-SHA1 x1000, AES-CTR (little-endian counter from 1), HMAC-SHA1
// over the ciphertext truncated to 10 bytes. Built on OpenSSL libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace unzip {

class AesDecryptor {
public:
    static size_t SaltLength(int strength); // 1,2,3 -> 8,12,16; 0 for anything else
    static constexpr size_t kVerifierLength = 2, kAuthCodeLength = 10;

    AesDecryptor();
    ~AesDecryptor();
    AesDecryptor(const AesDecryptor&) = delete;
    AesDecryptor& operator=(const AesDecryptor&) = delete;

    // Derives the keys; false when strength is invalid or the password verifier does not match.
    bool Init(std::string_view password, int strength, const uint8_t* salt, const uint8_t verifier[2]);
    void Decrypt(uint8_t* data, size_t size); // in place; authenticates the ciphertext as it goes
    void AuthCode(uint8_t out[10]);           // the 10-byte code over everything decrypted so far

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace unzip
