/*
 * Wraps a libcrypto SHA-256 context, which Sha256 owns through State, and uses it to digest whole
 * strings and files read in 1 MiB pieces. HexDigest finalises and immediately reinitialises the
 * context, so one object can hash several inputs in turn.
 */
#include "Sha256.h"

#include "PosixIo.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <vector>

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

// Throws std::runtime_error when the context can't be allocated or SHA-256 can't be set up, so
// later methods never work on a null context.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size) {
    EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::optional<FileDigest> DigestFile(const std::filesystem::path& file, uint64_t limit) {
    const posixio::UniqueFd fd = posixio::openFd(file, O_RDONLY);
    if (!fd)
        return std::nullopt;
    Sha256 sha;
    // A single 1 MiB buffer is reused for every read.
    std::vector<char> buffer(1 << 20);
    FileDigest result;
    for (;;) {
        const ssize_t got = posixio::readFull(fd.get(), buffer.data(), buffer.size());
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        // room never goes negative, because Size stays at or below limit until the branch below
        // sets limit + 1 and leaves. With limit 100 and a 150-byte file read at once, 100 bytes
        // are hashed and Size becomes 101. A file of exactly 100 bytes gives Size 100 and ends on
        // the next, empty read. The default limit of UINT64_MAX - 1 keeps limit + 1 from wrapping.
        const uint64_t room = limit - result.Size;
        if (static_cast<uint64_t>(got) > room) {
            // Bytes beyond what is expected: their digest does not matter, only that they exist.
            sha.Update(buffer.data(), static_cast<size_t>(room));
            result.Size = limit + 1;
            break;
        }
        sha.Update(buffer.data(), static_cast<size_t>(got));
        result.Size += static_cast<uint64_t>(got);
    }
    result.Sha256Hex = sha.HexDigest();
    return result;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 sha;
    sha.Update(bytes);
    return sha.HexDigest();
}
