// The keys that sign release records, and their rotation.
//
// The application's key file (<file name>.pubkey, beside it) holds one or more Ed25519 public keys as
// PEM blocks. Lines outside the blocks may name the application: "app-id: <id>" opts the application
// in to release records (see ReleaseEnvelope.h), "channel: <name>" picks its channel ("stable" when
// absent). Every key in the file is trusted.
//
// Rotation: a publisher moving to a new key signs the new key with a trusted one. The signed bytes
// are the text "patchwell key rotation 1\n" followed by the new key's 32 raw bytes. A record carries
// the chain of such certificates, so an application that only knows the old key accepts records
// signed with the new one (and with a key rotated from that, and so on).
#pragma once

#include "PackageSignature.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Ed25519PublicKey = std::array<unsigned char, 32>;

// "patchwell key rotation 1\n" + key: what a rotation certificate signs.
std::string RotationMessage(const Ed25519PublicKey& newKey);

// A key's name in records and certificates: the first 8 bytes of SHA-256 over its raw 32 bytes, as 16
// lowercase hexadecimal digits.
std::string KeyId(const Ed25519PublicKey& key);

// A new key and the signature of RotationMessage(Key) by the key named By.
struct TKeyRotation {
    Ed25519PublicKey Key{};
    std::string By;
    PackageSignatureBytes Signature{};
};

struct TReleaseKeyFile {
    std::vector<Ed25519PublicKey> Keys;
    std::string AppId;              // empty: the application takes no release records
    std::string Channel = "stable"; // the channel the application follows
};

// Parses a key file's text. nullopt when it holds no Ed25519 public key or a block that is not one.
std::optional<TReleaseKeyFile> ParseReleaseKeyFile(std::string_view text);
// The key file of the application, read (at most 64 KiB); nullopt when it can't be read or parsed.
std::optional<TReleaseKeyFile> LoadReleaseKeyFile(const std::filesystem::path& file);

// The raw public key of an Ed25519 key (an EVP_PKEY*, public or private).
std::optional<Ed25519PublicKey> RawPublicKey(void* key);
// A PEM public key block for a raw key.
std::string PublicKeyPem(const Ed25519PublicKey& key);

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const PackageSignatureBytes& signature);
// Signs with an Ed25519 private key (an EVP_PKEY*); nullopt when libcrypto refuses.
std::optional<PackageSignatureBytes> SignEd25519(void* privateKey, std::string_view message);

// The trusted keys widened by every certificate whose signer is trusted (directly or through an
// earlier certificate of the chain, in any order); certificates from untrusted signers add nothing.
std::vector<Ed25519PublicKey> TrustedThroughRotations(std::vector<Ed25519PublicKey> trusted,
                                                      const std::vector<TKeyRotation>& chain);

// Base64 (standard alphabet, padded) of bytes, and back (white space ignored; nullopt when not base64).
std::string EncodeBase64(std::string_view bytes);
std::optional<std::string> DecodeBase64(std::string_view text);
