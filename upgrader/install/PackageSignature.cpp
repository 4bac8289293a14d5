/*
 * Verifies and makes Ed25519 signatures over a whole package file with OpenSSL. The publisher key
 * is an Ed25519 PEM public key stored beside the application as "<appFileName>.pubkey".
 * CheckPackageSignature skips verification when that file is absent; otherwise it loads the key
 * through LoadPublicKey and PublisherKey::FromPem and hands it to VerifyPackage. A signature
 * travels as 64 raw bytes or as padded base64, read by DecodeSignature and written by
 * EncodeSignatureBase64. VerifyPackage and SignPackageFile both read the package through
 * MappedFile and clear OpenSSL's error queue when a call fails.
 */
#include "PackageSignature.h"

#include "PosixIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Value of a standard base64 digit; -1 for anything else, '=' and the URL-safe '-' and '_'
// included.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The package's bytes, mapped (Ed25519 signs the message in one piece, so it has to be whole; a
// mapping lets the system page it in and out instead of holding a copy).
class MappedFile {
public:
    // error_ keeps errno from open, fstat or mmap; callers check Error() before using Data() or
    // Size().
    explicit MappedFile(const fs::path& path) : fd_(posixio::openFd(path, O_RDONLY)) {
        struct stat st {};
        if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
            error_ = errno;
            return;
        }
        size_ = static_cast<size_t>(st.st_size);
        // mmap refuses a zero length, so an empty file stays unmapped and is handled as an empty
        // message.
        if (size_ == 0)
            return;
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
        if (p == MAP_FAILED) {
            error_ = errno;
            return;
        }
        data_ = p;
    }
    ~MappedFile() {
        if (data_)
            ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    int Error() const { return error_; }
    const unsigned char* Data() const {
        // Data() is never null, even for an empty file, so OpenSSL always receives a valid
        // pointer.
        static const unsigned char empty = 0;
        return data_ ? static_cast<const unsigned char*>(data_) : &empty;
    }
    size_t Size() const { return size_; }

private:
    posixio::UniqueFd fd_;
    int error_ = 0;
    void* data_ = nullptr;
    size_t size_ = 0;
};

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

} // namespace

std::optional<PublisherKey> PublisherKey::FromPem(std::string_view pem) {
    // The int cast fits for keys read by LoadPublicKey, which caps the text at 65536 bytes.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return std::nullopt;
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) {
        // A failed parse leaves entries on OpenSSL's thread error queue; clearing them keeps later
        // crypto or TLS calls from seeing them.
        ERR_clear_error();
        return std::nullopt;
    }
    // Only Ed25519 is accepted: an RSA or EC key in valid PEM gives nullopt.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    PublisherKey result;
    // The shared_ptr owns the EVP_PKEY and frees it with the last copy, so copies of a
    // PublisherKey share one key.
    result.key_ = std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
    return result;
}

fs::path PublisherKeyPath(const fs::path& appFolder, const std::string& appFileName) {
    return appFolder / (appFileName + ".pubkey");
}

bool PublisherKeyPresent(const fs::path& appFolder, const std::string& appFileName) {
    std::error_code ec;
    // With the error_code overload, an error while checking counts as absent.
    return fs::exists(PublisherKeyPath(appFolder, appFileName), ec);
}

std::optional<PublisherKey> LoadPublicKey(const fs::path& pemFile) {
    std::ifstream in(pemFile, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // A key file is a few hundred bytes; refuse to parse anything huge.
    if (text.str().size() > 65536)
        return std::nullopt;
    return PublisherKey::FromPem(text.str());
}

std::optional<PackageSignatureBytes> DecodeSignature(std::string_view bytes) {
    PackageSignatureBytes out{};
    // Base64 of 64 bytes is at least 86 characters, so exactly 64 bytes can only be the raw form.
    if (bytes.size() == out.size()) {
        std::memcpy(out.data(), bytes.data(), out.size());
        return out;
    }
    std::string digits;
    size_t padding = 0;
    for (char c : bytes) {
        // Whitespace anywhere is skipped, so line-wrapped base64 is accepted; '=' is counted and
        // only whitespace may follow it.
        if (isBlank(c))
            continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding > 0 || base64Value(c) < 0)
            return std::nullopt; // data after padding, or not base64
        digits += c;
    }
    // 64 bytes = 21 groups of 3 plus 1 byte: 86 digits and "==" of padding.
    if (digits.size() != 86 || (padding != 0 && padding != 2))
        return std::nullopt;
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : digits) {
        // Each digit adds 6 bits and a byte is taken whenever 8 are pending: 86 digits give 516
        // bits, that is 64 bytes and 4 bits left over. Bits above the pending ones shift out of
        // acc after they have been emitted.
        acc = (acc << 6) | static_cast<uint32_t>(base64Value(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[o++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
        }
    }
    // Here bits is 4, so the mask is 0xF and those four leftover bits must be zero.
    if ((acc & ((1u << bits) - 1)) != 0)
        return std::nullopt; // non-canonical trailing bits
    return out;
}

std::string EncodeSignatureBase64(const PackageSignatureBytes& signature) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // 21 full groups of 3 bytes give 84 digits.
    for (; i + 3 <= signature.size(); i += 3) {
        const uint32_t v = (signature[i] << 16) | (signature[i + 1] << 8) | signature[i + 2];
        for (int shift : {18, 12, 6, 0})
            out += digits[(v >> shift) & 63];
    }
    // The last byte's 8 bits fill one digit and 2 bits of the next, padded with four zero bits as
    // DecodeSignature requires: 86 digits plus "==", 88 characters.
    const uint32_t v = signature[i] << 16; // the one byte left over (64 = 3 * 21 + 1)
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += "==";
    return out;
}

SignatureCheck VerifyPackage(const fs::path& packagePath, const std::optional<std::string>& signature,
                             const PublisherKey& key) {
    // An empty string counts as missing rather than as a bad signature.
    if (!signature || signature->empty())
        return {false, "Package signature is missing"};
    const auto decoded = DecodeSignature(*signature);
    if (!decoded)
        return {false, "Package signature is not valid"};
    MappedFile file(packagePath);
    if (file.Error() != 0)
        return {false,
                "Cannot read package file \"" + packagePath.string() + "\". " + std::strerror(file.Error())};
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key.Handle())) != 1)
        return {false, "Package signature is not valid"};
    // Every result other than 1, a mismatch or an error, gives the same message.
    const int rc = EVP_DigestVerify(ctx.get(), decoded->data(), decoded->size(), file.Data(), file.Size());
    if (rc != 1) {
        ERR_clear_error(); // leave no stale error behind for the next libcrypto/TLS user
        return {false, "Package signature is not valid"};
    }
    return {true, {}};
}

std::optional<PackageSignatureBytes> SignPackageFile(const fs::path& packagePath, void* privateKey,
                                                     int& readError) {
    // Reset first, so a nullopt with readError 0 means signing failed rather than reading.
    readError = 0;
    MappedFile file(packagePath);
    if (file.Error() != 0) {
        readError = file.Error();
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    PackageSignatureBytes signature{};
    size_t length = signature.size();
    // privateKey is used as an EVP_PKEY*; the signature length must come back as exactly 64.
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(privateKey)) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, file.Data(), file.Size()) != 1 ||
        length != signature.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    return signature;
}

SignatureCheck CheckPackageSignature(const fs::path& appFolder, const std::string& appFileName,
                                     const fs::path& packagePath,
                                     const std::optional<std::string>& signature) {
    // With no key file every package passes, with or without a signature.
    if (!PublisherKeyPresent(appFolder, appFileName))
        return {true, {}};
    const fs::path keyFile = PublisherKeyPath(appFolder, appFileName);
    const auto key = LoadPublicKey(keyFile);
    if (!key)
        return {false, "Publisher key file \"" + keyFile.string() + "\" does not hold an Ed25519 public key"};
    return VerifyPackage(packagePath, signature, *key);
}
