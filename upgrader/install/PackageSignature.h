// Publisher signatures of update packages.
//
// An application opts in by shipping its publisher's Ed25519 public key (PEM) beside itself as
// <AppFileName>.pubkey. From then on every package must come with a detached Ed25519 signature over
// the whole package file, published at the package's URL with ".sig" appended, either as the raw
// 64 bytes or as base64 text (white space anywhere is ignored). Without the key file nothing is
// checked.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using PackageSignatureBytes = std::array<unsigned char, 64>;

// A loaded Ed25519 public key (wraps the libcrypto key; copies share it).
class PublisherKey {
public:
    // PEM text of a public key ("-----BEGIN PUBLIC KEY-----"); nullopt for anything that is not an
    // Ed25519 public key.
    static std::optional<PublisherKey> FromPem(std::string_view pem);
    void* Handle() const { return key_.get(); } // EVP_PKEY*

private:
    std::shared_ptr<void> key_;
};

// <appFolder>/<appFileName>.pubkey
std::filesystem::path PublisherKeyPath(const std::filesystem::path& appFolder,
                                       const std::string& appFileName);
// Whether the application opted in (the key file exists, whatever its content).
bool PublisherKeyPresent(const std::filesystem::path& appFolder, const std::string& appFileName);
// The key in a PEM file; nullopt when the file can't be read or holds no Ed25519 public key.
std::optional<PublisherKey> LoadPublicKey(const std::filesystem::path& pemFile);

// The raw 64 bytes, or base64 text of exactly 64 bytes (padding optional, white space ignored);
// nullopt for anything else (a cut signature included).
std::optional<PackageSignatureBytes> DecodeSignature(std::string_view bytes);
// Base64 of the signature, one line without line end.
std::string EncodeSignatureBase64(const PackageSignatureBytes& signature);

struct SignatureCheck {
    bool Ok = false;
    std::string Message; // for the error box; empty when Ok
};

// Verifies the whole package file against the signature as fetched (nullopt: it could not be
// fetched). Messages: "Package signature is missing", "Package signature is not valid",
// "Cannot read package file "<path>". <reason>".
SignatureCheck VerifyPackage(const std::filesystem::path& packagePath,
                             const std::optional<std::string>& signature, const PublisherKey& key);

// Signs the whole package file with an Ed25519 private key (an EVP_PKEY*). Ed25519 signs its message
// in one piece (libcrypto has no streaming form of it), so the file is mapped, not read into memory.
// nullopt on failure, with readError set to the errno when the file could not be read (else 0).
std::optional<PackageSignatureBytes> SignPackageFile(const std::filesystem::path& packagePath,
                                                     void* privateKey, int& readError);

// The whole check as the updater runs it: Ok without a key file; otherwise the key must load
// ("Publisher key file "<path>" does not hold an Ed25519 public key") and the package must verify.
SignatureCheck CheckPackageSignature(const std::filesystem::path& appFolder, const std::string& appFileName,
                                     const std::filesystem::path& packagePath,
                                     const std::optional<std::string>& signature);
