// The signed form of a release record, served beside the update descriptor at
// "<descriptor URL>.release". It is a JSON object; the record travels in it as a string, so the signed
// bytes are exactly that string's bytes, whatever the JSON around it looks like:
//   { "release": "<the record's JSON text>",
//     "signatures": [ { "key": "<key id>", "signature": "<base64 of 64 bytes>" } ],
//     "keys": [ { "key": "<base64 of the new key's 32 raw bytes>", "by": "<key id>",
//                 "signature": "<base64 of 64 bytes>" } ] }
// Each signature is Ed25519 over "patchwell release record 1\n" followed by the UTF-8 bytes of the
// "release" string (after JSON unescaping). "keys" (optional) carries rotation certificates
// (ReleaseKeys.h). The record counts as signed when one signature verifies with a trusted key, or with
// a key the certificates lead to from a trusted one.
#pragma once

#include "ReleaseKeys.h"
#include "ReleaseRecord.h"

#include <string>
#include <string_view>
#include <vector>

// The largest envelope read (a record of tens of thousands of files stays well below it).
constexpr size_t kMaxReleaseEnvelopeBytes = 16 << 20;

struct TReleaseSignature {
    std::string KeyId;
    PackageSignatureBytes Signature{};
};

struct TSignedRelease {
    std::string RecordText;
    std::vector<TReleaseSignature> Signatures;
    std::vector<TKeyRotation> Rotations;
};

// "patchwell release record 1\n" + recordText: what a record's signature signs.
std::string ReleaseSignedBytes(std::string_view recordText);

// Parses an envelope: EReleaseRecordError "The release record is not valid: <what>" for anything that
// is not one (signatures are not checked here).
TSignedRelease ParseSignedRelease(std::string_view bytes);

// The envelope text of a record signed with privateKey (an EVP_PKEY*), carrying the rotation chain
// that leads to it. EReleaseRecordError when libcrypto can't sign.
std::string SealRelease(const std::string& recordText, void* privateKey,
                        const std::vector<TKeyRotation>& chain);

// Verifies the envelope's signature against the trusted keys (widened by its rotation chain) and
// parses the record. EReleaseRecordError: "The release record is not signed" (no signature),
// "The release record is not signed by a trusted key" (none verifies), or the record's own errors.
TReleaseRecord OpenSignedRelease(const TSignedRelease& release, const std::vector<Ed25519PublicKey>& trusted);

// Rotation certificates as a chain file holds them: one JSON object per line, as in "keys" above.
std::string RotationLine(const TKeyRotation& rotation);
// EReleaseRecordError "The key chain is not valid: ..." for a line that is not a certificate.
std::vector<TKeyRotation> ParseRotationLines(std::string_view text);
