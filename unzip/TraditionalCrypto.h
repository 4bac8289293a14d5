// Traditional PKWARE encryption, decryption side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace unzip {

class TraditionalDecryptor {
public:
    explicit TraditionalDecryptor(std::string_view password); // keys initialised from the password

    // Decrypts the 12-byte encryption header in place; returns its last decrypted byte (the check byte).
    uint8_t DecryptHeader(uint8_t header[12]) noexcept;
    void Decrypt(uint8_t* data, size_t size) noexcept; // in place, continues the key stream

private:
    void updateKeys(uint8_t plain) noexcept;
    uint8_t streamByte() const noexcept;

    uint32_t key0_ = 0x12345678u;
    uint32_t key1_ = 0x23456789u;
    uint32_t key2_ = 0x34567890u;
};

} // namespace unzip
