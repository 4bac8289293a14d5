// Traditional PKWARE encryption: three 32-bit keys updated by every plaintext byte; the key stream
// byte comes from the third key.
#include "TraditionalCrypto.h"

#include "Crc32.h"

namespace unzip {
namespace {

// One step of the CRC-32 register over a single byte, as the key schedule defines it.
inline uint32_t crcStep(uint32_t crc, uint8_t b) noexcept {
    return Crc32Update(crc, &b, 1);
}

} // namespace

TraditionalDecryptor::TraditionalDecryptor(std::string_view password) {
    for (char ch : password)
        updateKeys(static_cast<uint8_t>(ch));
}

void TraditionalDecryptor::updateKeys(uint8_t plain) noexcept {
    key0_ = crcStep(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = crcStep(key2_, static_cast<uint8_t>(key1_ >> 24));
}

uint8_t TraditionalDecryptor::streamByte() const noexcept {
    // The low 16 bits of key2 with bit 1 forced on; the product's second byte is the stream byte.
    const uint32_t temp = (key2_ | 2) & 0xFFFF;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

uint8_t TraditionalDecryptor::DecryptHeader(uint8_t header[12]) noexcept {
    Decrypt(header, 12);
    return header[11];
}

void TraditionalDecryptor::Decrypt(uint8_t* data, size_t size) noexcept {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t plain = data[i] ^ streamByte();
        updateKeys(plain);
        data[i] = plain;
    }
}

} // namespace unzip
