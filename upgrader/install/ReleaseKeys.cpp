/*
 * Reads the application's key file into trusted Ed25519 keys, names keys by a digest, signs and
 * verifies with libcrypto, widens a trusted set through rotation certificates and converts base64.
 * Key file text goes line by line through ParseReleaseKeyFile, and each PEM block becomes 32 raw
 * bytes through PublisherKey and RawPublicKey. TrustedThroughRotations looks signers up by KeyId
 * and checks each certificate with VerifyEd25519 over RotationMessage. The raw-key, verify and
 * sign paths clear libcrypto's error queue, so a later call does not find their leftover errors.
 */
#include "ReleaseKeys.h"

#include "Sha256.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sstream>

namespace {

// Deleters that let unique_ptr free EVP_PKEY and EVP_MD_CTX handles on every return path, early
// failures included.
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";

// Strips spaces, tabs and carriage returns at both ends, so CRLF files and indented lines still
// compare equal to the markers. An all-blank line gives an empty string.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r") - first + 1));
}

} // namespace

// The 32 raw bytes are appended as they are, NUL and high bytes included, so the result is binary
// rather than text.
std::string RotationMessage(const Ed25519PublicKey& newKey) {
    return "patchwell key rotation 1\n" +
           std::string(reinterpret_cast<const char*>(newKey.data()), newKey.size());
}

std::string KeyId(const Ed25519PublicKey& key) {
    // Sha256Hex gives 64 hex digits. Keeping the first 16 gives the 8-byte name carried in "by"
    // and "key" fields.
    return Sha256Hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())).substr(0, 16);
}

std::optional<Ed25519PublicKey> RawPublicKey(void* key) {
    auto* pkey = static_cast<EVP_PKEY*>(key);
    Ed25519PublicKey raw{};
    size_t length = raw.size();
    // Refuses a null handle and any non-Ed25519 key before asking for raw bytes. A reported length
    // other than 32 is also refused, so a partly filled array is never returned.
    if (!pkey || EVP_PKEY_get_base_id(pkey) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_public_key(pkey, raw.data(), &length) != 1 || length != raw.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    return raw;
}

std::string PublicKeyPem(const Ed25519PublicKey& key) {
    // Builds an EVP_PKEY from the raw bytes and writes it as a PEM public key into a memory BIO.
    // Any failure along the way gives an empty string rather than an error.
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (pkey && bio && PEM_write_bio_PUBKEY(bio, pkey.get()) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // data points into the BIO's own buffer, so it is copied here before BIO_free releases it.
        pem.assign(data, static_cast<size_t>(size));
    }
    BIO_free(bio);
    return pem;
}

std::optional<TReleaseKeyFile> ParseReleaseKeyFile(std::string_view text) {
    TReleaseKeyFile file;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = trimmed(text.substr(pos, end - pos));
        // A BEGIN line opens a block whose END marker is searched for anywhere from the end of
        // this line onward. The block handed to FromPem runs from the start of the BEGIN line
        // through the END marker.
        if (line == kBegin) {
            const size_t close = text.find(kEnd, end);
            if (close == std::string_view::npos)
                return std::nullopt;
            const size_t after = close + kEnd.size();
            const std::string_view block = text.substr(pos, after - pos);
            const auto key = PublisherKey::FromPem(block);
            if (!key)
                return std::nullopt;
            const auto raw = RawPublicKey(key->Handle());
            if (!raw)
                return std::nullopt;
            file.Keys.push_back(*raw);
            // Scanning resumes right after the END marker, so the rest of that line is read as a
            // line of its own (usually empty).
            pos = after;
            continue;
        }
        // Other lines are matched on their trimmed text. A repeated app-id or channel line
        // overwrites the earlier one, and any other line is ignored.
        if (line.rfind("app-id:", 0) == 0)
            file.AppId = trimmed(std::string_view(line).substr(7));
        else if (line.rfind("channel:", 0) == 0)
            file.Channel = trimmed(std::string_view(line).substr(8));
        pos = end + 1;
    }
    // A "channel:" line with nothing after it leaves Channel empty and so rejects the whole file,
    // as does a file without a key block.
    if (file.Keys.empty() || file.Channel.empty())
        return std::nullopt;
    return file;
}

std::optional<TReleaseKeyFile> LoadReleaseKeyFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // Reads one byte more than the 64 KiB cap. Getting 65537 bytes proves the file is larger and
    // rejects it, while a file of exactly 65536 bytes is accepted.
    std::string text(65537, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.gcount() > 65536) // a key file is a few hundred bytes per key
        return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return ParseReleaseKeyFile(text);
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const PackageSignatureBytes& signature) {
    Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, hence the null message digest. The whole message is
    // verified in one shot with EVP_DigestVerify.
    const bool ok =
        pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    // Cleared whether or not verification succeeded, since a failed check may leave entries on
    // libcrypto's error queue.
    ERR_clear_error();
    return ok;
}

std::optional<PackageSignatureBytes> SignEd25519(void* privateKey, std::string_view message) {
    MdCtx ctx(EVP_MD_CTX_new());
    PackageSignatureBytes signature{};
    size_t length = signature.size();
    // Fails when libcrypto can't sign one-shot with this key, or when the signature is not exactly
    // the size of PackageSignatureBytes.
    if (!ctx ||
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(privateKey)) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
        length != signature.size()) {
        ERR_clear_error();
        return std::nullopt;
    }
    return signature;
}

std::vector<Ed25519PublicKey> TrustedThroughRotations(std::vector<Ed25519PublicKey> trusted,
                                                      const std::vector<TKeyRotation>& chain) {
    // used marks the certificates already adopted, so each one adds its key at most once and is
    // not verified again.
    std::vector<bool> used(chain.size(), false);
    // Each pass adopts the certificates whose signer became trusted; a chain of n links needs at most n.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < chain.size(); ++i) {
            if (used[i])
                continue;
            // The signer is the first trusted key whose KeyId equals By, and only that key is
            // tried.
            const auto signer = std::find_if(trusted.begin(), trusted.end(), [&](const Ed25519PublicKey& k) {
                return KeyId(k) == chain[i].By;
            });
            // A certificate whose signer is not trusted yet, or whose signature fails, stays
            // unused and is tried again on the next pass. Take trusted {A} and a chain [C signed
            // by B, B signed by A]. Pass one skips the first certificate and adopts B. Pass two
            // adopts C. Pass three finds nothing, and the loop ends.
            if (signer == trusted.end() ||
                !VerifyEd25519(*signer, RotationMessage(chain[i].Key), chain[i].Signature))
                continue;
            used[i] = true;
            // A key that is already trusted is not added twice, but the certificate still counts
            // as growth, which costs at most one extra pass.
            if (std::find(trusted.begin(), trusted.end(), chain[i].Key) == trusted.end())
                trusted.push_back(chain[i].Key);
            grew = true;
        }
    }
    return trusted;
}

std::string EncodeBase64(std::string_view bytes) {
    // Four digits per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. For example, 32 bytes give 44 digits in a 45-byte buffer, which is trimmed back to
    // 44.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            digits += c;
    // Once white space is dropped, the digit count must be a multiple of four, because
    // EVP_DecodeBlock decodes whole groups of four. An empty or all-blank text passes and gives an
    // empty string.
    if (digits.size() % 4 != 0)
        return std::nullopt;
    for (size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        const bool digit = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
        // '=' is accepted only as the last character, or as the second-to-last when the last is
        // also '='. So "AB=C" and padding in the middle are refused.
        const bool padding =
            c == '=' && i + 2 >= digits.size() && (i + 1 == digits.size() || digits.back() == '=');
        if (!digit && !padding)
            return std::nullopt;
    }
    std::string out(digits.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(digits.data()),
                                  static_cast<int>(digits.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t length = static_cast<size_t>(n);
    // Each trailing '=' removes one of those zero bytes. 88 digits ending in "==" decode to 66
    // bytes, trimmed to a 64-byte signature. 44 digits ending in one '=' decode to 33 bytes,
    // trimmed to a 32-byte key.
    if (!digits.empty() && digits.back() == '=')
        --length;
    if (digits.size() >= 2 && digits[digits.size() - 2] == '=')
        --length;
    out.resize(length);
    return out;
}
