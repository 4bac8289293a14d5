/*
 * Reads and writes the signed envelope around a release record. The envelope is a JSON object with
 * the record as a "release" string, a "signatures" list of key ids with base64 Ed25519 signatures,
 * and an optional "keys" list of rotation certificates. SealRelease writes it. ParseSignedRelease
 * checks only its shape. OpenSignedRelease verifies a signature against the trusted keys, extended
 * through the rotations, before parsing the record text. Signing and verifying both go through
 * ReleaseSignedBytes, so its prefix must match on both sides or every signature fails. Rotation
 * lines carry the same certificate JSON, one per line.
 */
#include "ReleaseEnvelope.h"

#include <cstring>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

[[noreturn]] void invalid(const std::string& what) {
    throw EReleaseRecordError("The release record is not valid: " + what);
}

std::string stringMember(const json& object, const char* name, const std::string& where) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        throw EReleaseRecordError(where + ": \"" + name + "\" is missing or not a string");
    return it->get<std::string>();
}

// Undecodable text and a wrong length both throw; a 63-byte result, for example, is rejected.
PackageSignatureBytes signatureFrom(const std::string& base64, const std::string& where) {
    const auto raw = DecodeBase64(base64);
    PackageSignatureBytes out{};
    if (!raw || raw->size() != out.size())
        throw EReleaseRecordError(where + ": a signature is not 64 bytes of base64");
    std::memcpy(out.data(), raw->data(), out.size());
    return out;
}

// The key must decode to exactly rotation.Key.size() bytes. Missing fields throw through
// stringMember.
TKeyRotation rotationFrom(const json& item, const std::string& where) {
    if (!item.is_object())
        throw EReleaseRecordError(where + ": a key certificate is not an object");
    TKeyRotation rotation;
    const auto key = DecodeBase64(stringMember(item, "key", where));
    if (!key || key->size() != rotation.Key.size())
        throw EReleaseRecordError(where + ": a key is not 32 bytes of base64");
    std::memcpy(rotation.Key.data(), key->data(), rotation.Key.size());
    rotation.By = stringMember(item, "by", where);
    rotation.Signature = signatureFrom(stringMember(item, "signature", where), where);
    return rotation;
}

// This is the inverse of rotationFrom, so field names and encodings must match.
json rotationJson(const TKeyRotation& rotation) {
    return {
        {"key", EncodeBase64(std::string_view(reinterpret_cast<const char*>(rotation.Key.data()),
                                              rotation.Key.size()))},
        {"by", rotation.By},
        {"signature", EncodeBase64(std::string_view(reinterpret_cast<const char*>(rotation.Signature.data()),
                                                    rotation.Signature.size()))}};
}

} // namespace

std::string ReleaseSignedBytes(std::string_view recordText) {
    return "patchwell release record 1\n" + std::string(recordText);
}

TSignedRelease ParseSignedRelease(std::string_view bytes) {
    // The size limit is checked before parsing, so oversized input is never parsed.
    if (bytes.size() > kMaxReleaseEnvelopeBytes)
        invalid("it is larger than " + std::to_string(kMaxReleaseEnvelopeBytes) + " bytes");
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
        invalid("it is not JSON (" + std::string(e.what()) + ")");
    }
    if (!doc.is_object())
        invalid("it is not a JSON object");
    const std::string where = "The release record is not valid";
    TSignedRelease release;
    // The record is kept as the exact string, because signatures cover these bytes and not a
    // reserialisation.
    release.RecordText = stringMember(doc, "release", where);
    const auto signatures = doc.find("signatures");
    // A missing "signatures" or "keys" list is accepted here. OpenSignedRelease refuses an empty
    // signature list later.
    if (signatures != doc.end()) {
        if (!signatures->is_array())
            invalid("\"signatures\" is not a list");
        for (const json& item : *signatures) {
            if (!item.is_object())
                invalid("a signature is not an object");
            release.Signatures.push_back({stringMember(item, "key", where),
                                          signatureFrom(stringMember(item, "signature", where), where)});
        }
    }
    const auto keys = doc.find("keys");
    if (keys != doc.end()) {
        if (!keys->is_array())
            invalid("\"keys\" is not a list");
        for (const json& item : *keys)
            release.Rotations.push_back(rotationFrom(item, where));
    }
    return release;
}

std::string SealRelease(const std::string& recordText, void* privateKey,
                        const std::vector<TKeyRotation>& chain) {
    const auto publicKey = RawPublicKey(privateKey);
    const auto signature = SignEd25519(privateKey, ReleaseSignedBytes(recordText));
    // Failure of either the key extraction or the signing throws the same error.
    if (!publicKey || !signature)
        throw EReleaseRecordError("Cannot sign the release record with this key");
    json doc = {
        {"release", recordText},
        {"signatures",
         json::array(
             {{{"key", KeyId(*publicKey)},
               {"signature", EncodeBase64(std::string_view(reinterpret_cast<const char*>(signature->data()),
                                                           signature->size()))}}})}};
    if (!chain.empty()) {
        json keys = json::array();
        for (const TKeyRotation& rotation : chain)
            keys.push_back(rotationJson(rotation));
        doc["keys"] = std::move(keys);
    }
    // The record is a JSON string member, so indenting the envelope does not change the signed
    // bytes.
    return doc.dump(2) + "\n";
}

TReleaseRecord OpenSignedRelease(const TSignedRelease& release,
                                 const std::vector<Ed25519PublicKey>& trusted) {
    if (release.Signatures.empty())
        throw EReleaseRecordError("The release record is not signed");
    // Rotations may add keys beyond `trusted`, and signatures are then checked against that
    // widened list.
    const std::vector<Ed25519PublicKey> keys = TrustedThroughRotations(trusted, release.Rotations);
    const std::string signedBytes = ReleaseSignedBytes(release.RecordText);
    // One matching, valid signature is enough. Signatures from unknown keys are skipped rather
    // than failing. The record is parsed only after a signature verifies, and errors from parsing
    // propagate.
    for (const TReleaseSignature& signature : release.Signatures)
        for (const Ed25519PublicKey& key : keys)
            if (KeyId(key) == signature.KeyId && VerifyEd25519(key, signedBytes, signature.Signature))
                return ParseReleaseRecord(release.RecordText);
    throw EReleaseRecordError("The release record is not signed by a trusted key");
}

std::string RotationLine(const TKeyRotation& rotation) {
    return rotationJson(rotation).dump() + "\n";
}

std::vector<TKeyRotation> ParseRotationLines(std::string_view text) {
    std::vector<TKeyRotation> chain;
    size_t pos = 0;
    // Lines without a final newline are still read; pos then passes the end and the loop stops.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Lines of only spaces, tabs or CR are skipped. Any malformed line rejects the whole
        // chain, and the order of lines is kept.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos)
            continue;
        json item;
        try {
            item = json::parse(line.begin(), line.end());
        } catch (const json::exception&) {
            throw EReleaseRecordError("The key chain is not valid: a line is not JSON");
        }
        chain.push_back(rotationFrom(item, "The key chain is not valid"));
    }
    return chain;
}
