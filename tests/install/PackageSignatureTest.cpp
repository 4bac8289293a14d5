// Publisher signatures: keys and signatures are made by the openssl command-line tool, so the check
// is against an independent implementation of Ed25519.
#include "PackageSignature.h"

#include "InstallTestSupport.h"

#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;
using namespace installtest;

namespace {

// Each test gets a fresh scratch folder with a 100000-byte package, a second package one byte
// longer, and the publisher's key pair. It also holds a stranger's private key and raw signatures
// made by openssl. The public key is app.pubkey, which CheckPackageSignature finds from the
// application name "app".
class PackageSignatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path d = dir.path();
        std::string bytes;
        for (int i = 0; i < 100000; ++i)
            bytes += static_cast<char>((i * 7919) % 256); // NULs and high bytes included
        writeFile(d / "app.zip", bytes);
        writeFile(d / "other.zip", bytes + "x");
        // An ASSERT failing in SetUp stops the test before its body runs.
        ASSERT_EQ(
            sh("openssl genpkey -algorithm ed25519 -out key.pem && openssl pkey -in key.pem -pubout -out "
               "app.pubkey && openssl genpkey -algorithm ed25519 -out stranger.pem"),
            0);
        for (const char* name : {"app.zip", "other.zip"})
            ASSERT_EQ(sh(std::string("openssl pkeyutl -sign -inkey key.pem -rawin -in ") + name + " -out " +
                         name + ".sig"),
                      0);
        ASSERT_EQ(sh("openssl pkeyutl -sign -inkey stranger.pem -rawin -in app.zip -out stranger.sig"), 0);
    }

    // Runs the command inside the scratch folder with all output discarded. The parentheses make
    // the redirection cover every command of an && chain.
    int sh(const std::string& command) {
        return run("cd " + shellQuote(dir.path().string()) + " && (" + command + ") >/dev/null 2>&1");
    }
    std::string file(const std::string& name) { return readFile(dir.path() / name); }

    ScratchDir dir;
};

// Base64-encodes through openssl and temporary files, so results are compared with an encoder
// other than the updater's.
std::string base64Wrapped(const std::string& raw) {
    ScratchDir t;
    writeFile(t.path() / "raw", raw);
    // openssl's base64 breaks lines at 64 characters and ends with a line end.
    run("openssl base64 -in " + shellQuote((t.path() / "raw").string()) + " -out " +
        shellQuote((t.path() / "b64").string()));
    return readFile(t.path() / "b64");
}

} // namespace

TEST_F(PackageSignatureTest, AcceptsOnlyTheWholePackageSignedByThePublisher) {
    const std::string good = file("app.zip.sig");
    ASSERT_EQ(good.size(), 64u);
    std::string flipped = good;
    // Changing one bit keeps the length at 64, so only the signature check itself can catch it.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    std::string b64 = base64Wrapped(good);
    std::string unpadded = b64;
    // 64 bytes make 88 base64 characters ending in "==". Erasing from the first '=' to the end
    // drops the padding and the final line end.
    unpadded.erase(unpadded.find('='));
    std::string junk = b64;
    // '*' is not in the base64 alphabet.
    junk[5] = '*';
    struct Case {
        const char* label;
        const char* package;
        std::optional<std::string> signature;
        std::string message; // empty: accepted
    };
    // A raw signature and its base64 form are both accepted, with blanks and missing padding
    // tolerated. Raw bytes plus one line end, 65 bytes, are rejected. A missing or empty signature
    // gets its own message.
    const Case cases[] = {
        {"raw signature", "app.zip", good, ""},
        {"base64 in lines", "app.zip", b64, ""},
        {"base64 without padding, blanks around", "app.zip", "  " + unpadded + " \r\n", ""},
        {"signature not fetched", "app.zip", std::nullopt, "Package signature is missing"},
        {"empty signature file", "app.zip", "", "Package signature is missing"},
        {"signed by another key", "app.zip", file("stranger.sig"), "Package signature is not valid"},
        {"signature of another package", "app.zip", file("other.zip.sig"), "Package signature is not valid"},
        {"package grown after signing", "other.zip", good, "Package signature is not valid"},
        {"one bit changed", "app.zip", flipped, "Package signature is not valid"},
        {"truncated raw", "app.zip", good.substr(0, 63), "Package signature is not valid"},
        {"truncated base64", "app.zip", b64.substr(0, 60), "Package signature is not valid"},
        {"not base64", "app.zip", junk, "Package signature is not valid"},
        {"raw plus a line end", "app.zip", good + "\n", "Package signature is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The key comes from the folder and the name "app", while the package path is given
        // separately. That lets "package grown after signing" check other.zip against app.zip's
        // signature.
        const SignatureCheck r =
            CheckPackageSignature(dir.path(), "app", dir.path() / c.package, c.signature);
        EXPECT_EQ(r.Ok, c.message.empty());
        EXPECT_EQ(r.Message, c.message);
    }
}

// With no key file for "other", the check passes even though no signature is given.
TEST_F(PackageSignatureTest, WithoutAKeyFileNothingIsChecked) {
    EXPECT_TRUE(PublisherKeyPresent(dir.path(), "app"));
    EXPECT_FALSE(PublisherKeyPresent(dir.path(), "other"));
    const SignatureCheck r = CheckPackageSignature(dir.path(), "other", dir.path() / "app.zip", std::nullopt);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Message, "");
}

// ec.pubkey holds a P-256 key, priv.pubkey a private key and junk.pubkey a PEM with nothing
// usable. Each fails to load, and the check then refuses even a correct signature, naming the key
// file.
TEST_F(PackageSignatureTest, AKeyFileWithoutAnEd25519PublicKeyRefusesEveryPackage) {
    ASSERT_EQ(sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem && "
                 "openssl pkey -in ec.pem -pubout -out ec.pubkey && cp key.pem priv.pubkey"),
              0);
    writeFile(dir.path() / "junk.pubkey", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
    for (const char* app : {"ec", "priv", "junk"}) {
        SCOPED_TRACE(app);
        EXPECT_FALSE(LoadPublicKey(dir.path() / (std::string(app) + ".pubkey")));
        const SignatureCheck r =
            CheckPackageSignature(dir.path(), app, dir.path() / "app.zip", file("app.zip.sig"));
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Message, "Publisher key file \"" +
                                 (dir.path() / (std::string(app) + ".pubkey")).string() +
                                 "\" does not hold an Ed25519 public key");
    }
}

TEST_F(PackageSignatureTest, AMissingPackageIsReportedNotAccepted) {
    const auto key = LoadPublicKey(dir.path() / "app.pubkey");
    ASSERT_TRUE(key);
    // VerifyPackage takes the loaded key directly; the read error ends with the system's error
    // text.
    const SignatureCheck r = VerifyPackage(dir.path() / "gone.zip", file("app.zip.sig"), *key);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Message, "Cannot read package file \"" + (dir.path() / "gone.zip").string() +
                             "\". No such file or directory");
}

// Encodes 64 bytes as 88 characters with no line breaks, and decoding must give the same bytes
// back.
TEST(SignatureEncoding, Base64RoundTripsThroughTheDecoder) {
    PackageSignatureBytes s{};
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<unsigned char>(255 - i * 3);
    const std::string text = EncodeSignatureBase64(s);
    EXPECT_EQ(text.size(), 88u);
    const auto back = DecodeSignature(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // Same text as an independent encoder.
    std::string raw(reinterpret_cast<const char*>(s.data()), s.size());
    std::string wrapped = base64Wrapped(raw);
    // openssl's line ends are removed, so the comparison is with one unbroken line.
    wrapped.erase(std::remove(wrapped.begin(), wrapped.end(), '\n'), wrapped.end());
    EXPECT_EQ(text, wrapped);
}
