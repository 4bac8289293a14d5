// Signed release records: signatures and rotation certificates are made by the openssl command-line
// tool (an independent Ed25519), digests by sha256sum and times by date(1); the record's checks run
// against tables of tampered, foreign, stale and expired records.
#include "ExpectRaises.h"
#include "InstallTestSupport.h"
#include "ReleaseCheck.h"
#include "ReleaseEnvelope.h"

#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace fs = std::filesystem;
using namespace installtest;
using nlohmann::json;

namespace {

const std::string kHexA(64, 'a');

// Every test starts from this record. Its sequence of 1000 sits above the installed 900 used in
// the decision test, and its expiry lies past that test's clock. The modes are the POSIX type bits
// plus permissions: 0100755 is an executable regular file, and 0120777 is a symbolic link whose
// target is "libacme.so.2".
TReleaseRecord sampleRecord() {
    TReleaseRecord r;
    r.AppId = "org.example.tool";
    r.Channel = "stable";
    r.Version = "2.1.0";
    r.Sequence = 1000;
    r.Expires = 4102444800; // 2100-01-01
    r.PackageUrl = "http://127.0.0.1/tool-2.1.0.zip";
    r.PackageSize = 1234;
    r.PackageSha256 = kHexA;
    r.Files = {{"app", 10, kHexA, 0100755, "", 0, 33, 10, 0},
               {"lib/libacme.so", 14, kHexA, 0120777, "libacme.so.2", 43, 44, 14, 0}};
    return r;
}

class ReleaseRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes four independent Ed25519 keys: a, b, c and stranger. Each gets a .pem private key,
        // a .pub PEM public key and a .raw file. The .raw file holds the last 32 bytes of the DER
        // public key, which for Ed25519 are the raw key itself.
        ASSERT_EQ(sh("for k in a b c stranger; do openssl genpkey -algorithm ed25519 -out $k.pem && "
                     "openssl pkey -in $k.pem -pubout -out $k.pub && "
                     "openssl pkey -pubin -in $k.pub -outform DER | tail -c 32 > $k.raw; done"),
                  0);
    }

    // The parentheses make the redirection cover the whole chained command, so only the exit
    // status comes back. The command runs inside the scratch folder, which is why key and message
    // files are named without a path.
    int sh(const std::string& command) {
        return run("cd " + shellQuote(dir.path().string()) + " && (" + command + ") >/dev/null 2>&1");
    }
    std::string file(const std::string& name) { return readFile(dir.path() / name); }

    // Loads <name>.raw into a fixed-size key. A wrong size is reported, but at most key.size()
    // bytes are copied, so a short file leaves zeros instead of reading past the end.
    Ed25519PublicKey raw(const std::string& name) {
        const std::string bytes = file(name + ".raw");
        Ed25519PublicKey key{};
        EXPECT_EQ(bytes.size(), key.size());
        std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), key.size()), key.begin());
        return key;
    }
    // openssl's Ed25519 signature of bytes with key <name>.pem, in base64.
    std::string opensslSign(const std::string& name, const std::string& bytes) {
        // pkeyutl -rawin reads the message from a file. Each call overwrites "message" and
        // "signature" in the scratch folder, so a result must be read before the next call.
        writeFile(dir.path() / "message", bytes);
        EXPECT_EQ(sh("openssl pkeyutl -sign -inkey " + name + ".pem -rawin -in message -out signature"), 0);
        const std::string signature = file("signature");
        EXPECT_EQ(signature.size(), 64u);
        return EncodeBase64(signature);
    }
    // Builds a rotation certificate in which signer vouches for subject's key. "by" holds the
    // signer's key id, and the signature covers a rotation prefix followed by the subject's 32 raw
    // bytes. That prefix differs from the release prefix, so the two kinds of signed message never
    // coincide.
    json certificate(const std::string& signer, const std::string& subject) {
        const Ed25519PublicKey key = raw(subject);
        const std::string rawKey(reinterpret_cast<const char*>(key.data()), key.size());
        return {{"key", EncodeBase64(rawKey)},
                {"by", KeyId(raw(signer))},
                {"signature", opensslSign(signer, "patchwell key rotation 1\n" + rawKey)}};
    }
    // An envelope assembled here, signed by openssl.
    std::string envelope(const std::string& recordText, const std::string& signer,
                         json keys = json::array()) {
        // Only the inner record text is signed, together with its prefix, not the envelope's JSON.
        // That is why the pretty-printed case still verifies.
        json doc = {{"release", recordText},
                    {"signatures",
                     json::array({{{"key", KeyId(raw(signer))},
                                   {"signature",
                                    opensslSign(signer, "patchwell release record 1\n" + recordText)}}})}};
        // Without a chain, the envelope carries no "keys" member at all rather than an empty one.
        if (!keys.empty())
            doc["keys"] = keys;
        return doc.dump();
    }

    ScratchDir dir;
};

} // namespace

TEST_F(ReleaseRecordTest, AcceptsOnlyARecordSignedByATrustedKeyAsItWasSigned) {
    const std::string text = ReleaseRecordJson(sampleRecord());
    const std::string good = envelope(text, "a");
    // Puts other record text into the good envelope while keeping the signature made over the
    // original text.
    const auto withRelease = [&](const std::string& recordText) {
        json doc = json::parse(good);
        doc["release"] = recordText;
        return doc.dump();
    };
    // Edits only the first entry of "signatures", leaving the record text as it was signed.
    const auto withSignature = [&](const std::function<void(json&)>& change) {
        json doc = json::parse(good);
        change(doc["signatures"][0]);
        return doc.dump();
    };
    std::string tampered = text;
    // Whichever occurrence of "2.1.0" find reaches first, the record bytes now differ from the
    // signed ones.
    tampered.replace(tampered.find("2.1.0"), 5, "9.1.0");
    // Flipping one bit of byte 7 keeps the signature at 64 bytes. It therefore passes the length
    // check and fails only at verification.
    std::string flipped = *DecodeBase64(json::parse(good)["signatures"][0]["signature"].get<std::string>());
    flipped[7] = static_cast<char>(flipped[7] ^ 1);
    struct Case {
        const char* label;
        std::string envelope;
        std::string message; // empty: accepted
    };
    const Case cases[] = {
        {"as signed", good, ""},
        {"pretty-printed around the same record", json::parse(good).dump(4), ""},
        {"a field changed after signing", withRelease(tampered),
         "The release record is not signed by a trusted key"},
        {"one signature bit changed", withSignature([&](json& s) { s["signature"] = EncodeBase64(flipped); }),
         "The release record is not signed by a trusted key"},
        {"signed by an unknown key", envelope(text, "stranger"),
         "The release record is not signed by a trusted key"},
        {"an unknown key under a trusted key's id", withSignature([&](json& s) {
             // The entry still names a's key id, so the checker must verify against that key and
             // not accept stranger's valid signature.
             s["signature"] = opensslSign("stranger", "patchwell release record 1\n" + text);
         }),
         "The release record is not signed by a trusted key"},
        {"no signature", json({{"release", text}}).dump(), "The release record is not signed"},
        {"a cut signature",
         withSignature([&](json& s) { s["signature"] = EncodeBase64(flipped.substr(0, 63)); }),
         "The release record is not valid: a signature is not 64 bytes of base64"},
        {"not JSON", "release=2.1.0", ""},
        {"the record missing", json({{"signatures", json::array()}}).dump(),
         "The release record is not valid: \"release\" is missing or not a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string label = c.label;
        // This case has an empty message, which would read as accepted. It is therefore handled
        // first: here the parse itself must throw.
        if (label == "not JSON") {
            EXPECT_THROW(ParseSignedRelease(c.envelope), EReleaseRecordError);
            continue;
        }
        if (c.message.empty()) {
            const TReleaseRecord r = OpenSignedRelease(ParseSignedRelease(c.envelope), {raw("a")});
            EXPECT_EQ(r.Version, "2.1.0");
            EXPECT_EQ(r.Files.size(), 2u);
        } else {
            // Refusals are checked with two trusted keys, b listed before a, so they must hold
            // even when more than the signing key is trusted.
            EXPECT_RAISES(OpenSignedRelease(ParseSignedRelease(c.envelope), {raw("b"), raw("a")}),
                          EReleaseRecordError, c.message);
        }
    }
}

TEST_F(ReleaseRecordTest, ASealedRecordVerifiesWithOpenssl) {
    const std::string pem = file("a.pem");
    // The private key is read from memory. The BIO can be freed right after reading, while the key
    // lives until the seal is made.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    const std::string text = ReleaseRecordJson(sampleRecord());
    const json sealed = json::parse(SealRelease(text, key, {}));
    EVP_PKEY_free(key);
    EXPECT_EQ(sealed["release"], text);
    EXPECT_EQ(sealed["signatures"][0]["key"], KeyId(raw("a")));
    writeFile(dir.path() / "signed", "patchwell release record 1\n" + text);
    writeFile(dir.path() / "sig", *DecodeBase64(sealed["signatures"][0]["signature"].get<std::string>()));
    // Checks the seal's signature over the release prefix plus the exact text with openssl itself.
    // The next check adds one trailing space and must fail, which shows that every byte of the
    // text is covered.
    EXPECT_EQ(sh("openssl pkeyutl -verify -pubin -inkey a.pub -rawin -in signed -sigfile sig"), 0);
    writeFile(dir.path() / "signed", "patchwell release record 1\n" + text + " ");
    EXPECT_NE(sh("openssl pkeyutl -verify -pubin -inkey a.pub -rawin -in signed -sigfile sig"), 0);
}

TEST_F(ReleaseRecordTest, ARotatedKeyIsTrustedOnlyThroughCertificatesFromATrustedKey) {
    const std::string text = ReleaseRecordJson(sampleRecord());
    json forged = certificate("stranger", "c");
    // The certificate is really signed by stranger. Only its "by" field names a, so checking it
    // against a's key must fail.
    forged["by"] = KeyId(raw("a")); // claims the trusted key signed it
    json otherSubject = certificate("a", "b");
    // The signature covers b's raw key, but the certificate now claims c's key. The signed bytes
    // no longer match the subject.
    otherSubject["key"] = certificate("a", "c")["key"]; // a's signature over b, offered for c
    struct Case {
        const char* label;
        std::string signer;
        json chain;
        bool accepted;
    };
    const Case cases[] = {
        {"a -> b, signed by b", "b", json::array({certificate("a", "b")}), true},
        {"a -> b -> c, listed backwards", "c", json::array({certificate("b", "c"), certificate("a", "b")}),
         true},
        {"b -> c alone (b is not trusted)", "c", json::array({certificate("b", "c")}), false},
        {"signed by b without a chain", "b", json::array(), false},
        {"a certificate from an unknown key", "c", json::array({certificate("stranger", "c")}), false},
        {"an unknown key's certificate under a trusted id", "c", json::array({forged}), false},
        {"a certificate for another key", "c", json::array({otherSubject}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case is signed by its own signer, with the case's certificates as the envelope's
        // "keys".
        const TSignedRelease release = ParseSignedRelease(envelope(text, c.signer, c.chain));
        if (c.accepted)
            EXPECT_EQ(OpenSignedRelease(release, {raw("a")}).AppId, "org.example.tool");
        else
            EXPECT_RAISES(OpenSignedRelease(release, {raw("a")}), EReleaseRecordError,
                          "The release record is not signed by a trusted key");
    }
    // A chain file line is the same certificate.
    const auto chain =
        ParseRotationLines(certificate("a", "b").dump() + "\n\n" + certificate("b", "c").dump());
    ASSERT_EQ(chain.size(), 2u);
    // a is trusted directly, and a→b and b→c each add one key, which gives 3.
    EXPECT_EQ(TrustedThroughRotations({raw("a")}, chain).size(), 3u);
}

TEST_F(ReleaseRecordTest, TheKeyFileHoldsSeveralKeysAndTheApplicationsIdentity) {
    // The first header line ends in CRLF and the second in LF, so both line endings are accepted.
    // The two PEM blocks keep their order as Keys[0] and Keys[1].
    writeFile(dir.path() / "app.pubkey",
              "app-id: org.example.tool\r\nchannel: beta\n" + file("a.pub") + "\n" + file("b.pub"));
    const auto keys = LoadReleaseKeyFile(dir.path() / "app.pubkey");
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->AppId, "org.example.tool");
    EXPECT_EQ(keys->Channel, "beta");
    ASSERT_EQ(keys->Keys.size(), 2u);
    EXPECT_EQ(keys->Keys[0], raw("a"));
    EXPECT_EQ(keys->Keys[1], raw("b"));
    // A plain key file: no identity (no release records), the stable channel.
    writeFile(dir.path() / "plain.pubkey", file("c.pub"));
    const auto plain = LoadReleaseKeyFile(dir.path() / "plain.pubkey");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->AppId, "");
    EXPECT_EQ(plain->Channel, "stable");
    // A block that is no Ed25519 public key spoils the file.
    ASSERT_EQ(sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && "
                 "openssl pkey -in ec.pem -pubout -out ec.pub"),
              0);
    EXPECT_FALSE(ParseReleaseKeyFile(file("a.pub") + file("ec.pub")));
    // A header without any key also fails.
    EXPECT_FALSE(ParseReleaseKeyFile("app-id: x\n"));
}

TEST(ReleaseRecordParser, RefusesWhatTheFormatDoesNotAllow) {
    const json good = json::parse(ReleaseRecordJson(sampleRecord()));
    // The round trip through JSON keeps the link target of the second file entry.
    EXPECT_EQ(ParseReleaseRecord(good.dump()).Files[1].LinkTarget, "libacme.so.2");
    struct Case {
        const char* label;
        std::function<void(json&)> change;
        std::string what;
    };
    const Case cases[] = {
        {"format 2", [](json& d) { d["format"] = 2; }, "\"format\" is not 1"},
        {"no app id", [](json& d) { d.erase("app_id"); }, "\"app_id\" is missing"},
        {"empty channel", [](json& d) { d["channel"] = ""; }, "\"channel\" is empty"},
        {"a version of words", [](json& d) { d["version"] = "two"; },
         "\"version\" \"two\" is not dot-separated numbers"},
        {"a negative sequence", [](json& d) { d["sequence"] = -1; }, "\"sequence\" is not a whole number"},
        {"a time without zone", [](json& d) { d["expires"] = "2027-01-12T12:00:00"; },
         "\"expires\" \"2027-01-12T12:00:00\" is not a time such as 2027-01-12T12:00:00Z"},
        {"an upper-case digest", [](json& d) { d["package"]["sha256"] = std::string(64, 'A'); },
         "\"sha256\" is not 64 lowercase hexadecimal digits"},
        {"a path that leaves the folder", [](json& d) { d["files"][0]["path"] = "lib/../../etc/passwd"; },
         "the path \"lib/../../etc/passwd\" does not stay inside the application folder"},
        {"an absolute path", [](json& d) { d["files"][0]["path"] = "/etc/passwd"; },
         "the path \"/etc/passwd\" does not stay inside the application folder"},
        {"files not a list", [](json& d) { d["files"] = 3; }, "\"files\" is not of the right kind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case changes a fresh copy of the good record. The expected text is the case's
        // reason behind the common "not valid" prefix.
        json doc = good;
        c.change(doc);
        EXPECT_RAISES(ParseReleaseRecord(doc.dump()), EReleaseRecordError,
                      "The release record is not valid: " + c.what);
    }
}

TEST(ReleaseRecordTimes, ReadAsDateReadsThem) {
    for (const char* text : {"2027-01-12T12:00:00Z", "2026-12-13T01:02:03+05:30", "1999-12-31T23:59:59-08:00",
                             "2024-02-29T00:00:00Z"}) {
        SCOPED_TRACE(text);
        ScratchDir d;
        // date(1) gives the expected epoch seconds for each string, including the offsets and the
        // leap day 2024-02-29.
        ASSERT_EQ(run("date -u -d " + shellQuote(text) + " +%s > " + shellQuote((d.path() / "s").string())),
                  0);
        const auto seconds = ParseUtcTime(text);
        ASSERT_TRUE(seconds);
        EXPECT_EQ(std::to_string(*seconds) + "\n", readFile(d.path() / "s"));
    }
    // Each string is refused: empty, a date with no time, a space instead of T, month 13, a
    // one-digit offset, trailing text, and an unpadded month.
    for (const char* bad : {"", "2027-01-12", "2027-01-12 12:00:00Z", "2027-13-01T00:00:00Z",
                            "2027-01-12T12:00:00+5", "2027-01-12T12:00:00Zjunk", "2027-1-12T12:00:00Z"})
        EXPECT_FALSE(ParseUtcTime(bad)) << bad;
    // 01:02:03 at +05:30 is 5 h 30 min ahead of UTC. Subtracting that gives 19:32:03 on the
    // previous day.
    EXPECT_EQ(FormatUtcTime(*ParseUtcTime("2026-12-13T01:02:03+05:30")), "2026-12-12T19:32:03Z");
}

TEST(ReleaseDecision, RefusesForeignStaleAndExpiredRecordsAndKnowsWhenNothingIsToDo) {
    TReleaseKeyFile keys;
    keys.AppId = "org.example.tool";
    TReleaseRecord installed = sampleRecord();
    installed.Version = "2.0.0";
    installed.Sequence = 900;
    // Fixed clock for all cases. The expired case sets Expires to now − 1, which the expected
    // message shows as 2027-01-15T07:59:59Z.
    const int64_t now = 1800000000;
    struct Case {
        const char* label;
        std::function<void(TReleaseRecord&)> change;
        bool withInstalled;
        std::string fallbackVersion;
        TReleaseVerdict verdict;
        std::string message;
    };
    // Against the installed 2.0.0 with sequence 900: a smaller sequence is refused first. A larger
    // sequence with a lower version is still refused on the version. "2.0" counts as equal to
    // "2.0.0" and gives UpToDate, as does "3.0" against the fallback "3.0.0". With neither an
    // installed record nor a fallback, the record is installed.
    const Case cases[] = {
        {"newer", [](TReleaseRecord&) {}, true, "", TReleaseVerdict::Install, ""},
        {"another product", [](TReleaseRecord& r) { r.AppId = "org.example.other"; }, true, "",
         TReleaseVerdict::Refuse,
         "The release record is for the application \"org.example.other\", not \"org.example.tool\""},
        {"another channel", [](TReleaseRecord& r) { r.Channel = "beta"; }, true, "", TReleaseVerdict::Refuse,
         "The release record is for the channel \"beta\", not \"stable\""},
        {"expired", [&](TReleaseRecord& r) { r.Expires = now - 1; }, true, "", TReleaseVerdict::Refuse,
         "The update information expired on 2027-01-15T07:59:59Z; the update server may be stale."},
        {"an older sequence", [](TReleaseRecord& r) { r.Sequence = 899; }, true, "", TReleaseVerdict::Refuse,
         "The release record's sequence 899 is older than the installed one 900"},
        {"an older version, newer sequence", [](TReleaseRecord& r) { r.Version = "1.9"; }, true, "",
         TReleaseVerdict::Refuse, "Release version 1.9 is older than the installed version 2.0.0"},
        {"the installed version", [](TReleaseRecord& r) { r.Version = "2.0"; }, true, "",
         TReleaseVerdict::UpToDate, "2.0 is already installed."},
        {"no installed release: the manifest's version", [](TReleaseRecord& r) { r.Version = "3.0"; }, false,
         "3.0.0", TReleaseVerdict::UpToDate, "3.0 is already installed."},
        {"no installed release, no version known", [](TReleaseRecord&) {}, false, "",
         TReleaseVerdict::Install, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TReleaseRecord record = sampleRecord();
        c.change(record);
        const TReleaseDecision d = DecideRelease(
            record, keys, c.withInstalled ? std::optional(installed) : std::nullopt, c.fallbackVersion, now);
        EXPECT_EQ(d.Verdict, c.verdict);
        EXPECT_EQ(d.Message, c.message);
    }
}

TEST(ReleaseState, KeepsTheInstalledRecordAndNamesWhatTheNextOneNoLongerShips) {
    ScratchDir d;
    // An empty folder has no installed record. Absence is reported, not thrown.
    EXPECT_FALSE(LoadInstalledRelease(d.path()));
    TReleaseRecord first = sampleRecord();
    first.Files.push_back({"plugins/old.so", 1, kHexA, 0100644, "", 0, 0, 0, 0});
    SaveInstalledRelease(d.path(), ReleaseRecordJson(first));
    const auto kept = LoadInstalledRelease(d.path());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->Files.size(), 3u);
    TReleaseRecord next = sampleRecord();
    // next lacks "app" and "plugins/old.so", and StaleFiles lists both in the order the kept
    // record holds them.
    next.Files.erase(next.Files.begin()); // "app" goes as well
    EXPECT_EQ(StaleFiles(*kept, next), (std::vector<std::string>{"app", "plugins/old.so"}));
    writeFile(d.path() / kInstalledReleaseName, "{ damaged");
    // A damaged file reads as no installed record rather than an error.
    EXPECT_FALSE(LoadInstalledRelease(d.path()));

    // A ".patchwell" that is a link out of the folder is not written through.
    ScratchDir linked;
    std::filesystem::create_directories(linked.path() / "app");
    std::filesystem::create_directories(linked.path() / "victim");
    // ".patchwell" is a link to a sibling folder. Saving must throw and leave that folder empty.
    std::filesystem::create_directory_symlink("../victim", linked.path() / "app" / ".patchwell");
    EXPECT_THROW(SaveInstalledRelease(linked.path() / "app", ReleaseRecordJson(first)), EReleaseRecordError);
    EXPECT_TRUE(std::filesystem::is_empty(linked.path() / "victim"));
}

TEST(ReleasePackageCheck, ReadsNoFurtherThanTheSignedSize) {
    ScratchDir d;
    std::string bytes;
    // 3,000,000 bytes of a non-repeating-looking pattern. The expected digest comes from
    // sha256sum, cut to its 64 hex digits.
    for (int i = 0; i < 3000000; ++i)
        bytes += static_cast<char>((i * 131) >> 3);
    writeFile(d.path() / "p.zip", bytes);
    ASSERT_EQ(run("cd " + shellQuote(d.path().string()) + " && sha256sum p.zip | cut -c1-64 > sum"), 0);
    TReleaseRecord record = sampleRecord();
    record.PackageSize = bytes.size();
    record.PackageSha256 = readFile(d.path() / "sum").substr(0, 64);
    EXPECT_EQ(CheckPackageAgainstRecord(d.path() / "p.zip", record), "");
    // The right prefix followed by extra bytes is reported as too long, so the check notices data
    // beyond the signed size.
    writeFile(d.path() / "p.zip", bytes + "appended");
    EXPECT_EQ(CheckPackageAgainstRecord(d.path() / "p.zip", record),
              "The package holds more bytes than the release record's 3000000");
    writeFile(d.path() / "p.zip", bytes.substr(0, 2999999));
    EXPECT_EQ(CheckPackageAgainstRecord(d.path() / "p.zip", record),
              "The package is 2999999 bytes; the release record says 3000000");
    // Same size, one flipped bit: only the digest comparison can catch it.
    bytes[2500000] ^= 1;
    writeFile(d.path() / "p.zip", bytes);
    EXPECT_EQ(CheckPackageAgainstRecord(d.path() / "p.zip", record),
              "The package's SHA-256 differs from the release record's");
    // A missing file gives the path followed by the system's error text.
    EXPECT_EQ(CheckPackageAgainstRecord(d.path() / "gone.zip", record), "Cannot read package file \"" +
                                                                            (d.path() / "gone.zip").string() +
                                                                            "\". No such file or directory");
}
