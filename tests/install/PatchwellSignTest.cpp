// The signing tool, checked by openssl's own verifier and by the updater's check.
#include "InstallTestSupport.h"
#include "PackageSignature.h"
#include "ReleaseEnvelope.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace installtest;

namespace {

// Exit status and captured standard output and error of one run of the signing tool.
struct Result {
    int status;
    std::string out, err;
};

// The tool's command comes from PATCHWELL_SIGN. Both streams go to files in dir, which every call
// overwrites and reads back.
Result sign(const fs::path& dir, const std::string& args) {
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    const int status = run("cd " + shellQuote(dir.string()) + " && " + PATCHWELL_SIGN + " " + args + " >" +
                           shellQuote(out) + " 2>" + shellQuote(err));
    return {status, readFile(out), readFile(err)};
}

} // namespace

TEST(PatchwellSign, KeygenAndSignMakeSignaturesThatOpensslAndTheUpdaterAccept) {
    ScratchDir dir;
    const fs::path d = dir.path();
    // The explicit length keeps the bytes after the embedded NUL in the package.
    writeFile(d / "app.zip", std::string("PK\3\4 package bytes \0 more", 26));
    ASSERT_EQ(sign(d, "keygen publisher.key app.pubkey").status, 0);
    struct stat st {};
    ASSERT_EQ(::stat((d / "publisher.key").c_str(), &st), 0);
    // keygen must create the private key readable and writable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(sign(d, "sign publisher.key app.zip").status, 0);
    const std::string sig = readFile(d / "app.zip.sig");
    // 64 signature bytes are 88 base64 characters, plus the line end makes 89.
    EXPECT_EQ(sig.size(), 89u); // one line of base64
    EXPECT_EQ(sig.back(), '\n');

    // openssl decodes the single-line base64 with -A and verifies it with the public key keygen
    // wrote, so the output is standard Ed25519.
    EXPECT_EQ(
        run("cd " + shellQuote(d.string()) +
            " && openssl base64 -d -A -in app.zip.sig -out sig.raw && openssl pkeyutl -verify -pubin -inkey "
            "app.pubkey -rawin -in app.zip -sigfile sig.raw >/dev/null 2>&1"),
        0);
    EXPECT_TRUE(CheckPackageSignature(d, "app", d / "app.zip", sig).Ok);
    // An empty package can be signed and checked as well.
    writeFile(d / "empty.zip", "");
    ASSERT_EQ(sign(d, "sign publisher.key empty.zip").status, 0);
    EXPECT_TRUE(CheckPackageSignature(d, "app", d / "empty.zip", readFile(d / "empty.zip.sig")).Ok);
    // The empty package's signature must not pass for a different package.
    EXPECT_FALSE(CheckPackageSignature(d, "app", d / "app.zip", readFile(d / "empty.zip.sig")).Ok);
    // The private key is an ordinary PEM that openssl reads as Ed25519.
    EXPECT_EQ(run("openssl pkey -in " + shellQuote((d / "publisher.key").string()) +
                  " -noout -text 2>/dev/null | grep -q ED25519"),
              0);
}

// Each rotate writes NEW.key.chain: the old key's chain plus a certificate in which the old key
// signs the new one. After two rotations c's chain has two entries, signed by a and then by b.
TEST(PatchwellSign, RotateChainsEachNewKeyToTheOneBefore) {
    ScratchDir dir;
    const fs::path d = dir.path();
    for (const char* k : {"a", "b", "c"})
        ASSERT_EQ(sign(d, std::string("keygen ") + k + ".key " + k + ".pub").status, 0);
    ASSERT_EQ(sign(d, "rotate a.key b.key").status, 0);
    const Result second = sign(d, "rotate b.key c.key");
    ASSERT_EQ(second.status, 0) << second.err;
    const auto key = [&](const char* name) {
        // Reads the first key from the .pub file keygen wrote.
        return LoadReleaseKeyFile(d / (std::string(name) + ".pub"))->Keys[0];
    };
    // c's chain starts with b's: an application that trusts only a reaches c through b.
    const auto chain = ParseRotationLines(readFile(d / "c.key.chain"));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].By, KeyId(key("a")));
    EXPECT_EQ(chain[1].By, KeyId(key("b")));
    // Starting from a alone, the chain leads to b and then to c, so c must be among the trusted
    // keys.
    const auto trusted = TrustedThroughRotations({key("a")}, chain);
    EXPECT_NE(std::find(trusted.begin(), trusted.end(), key("c")), trusted.end());
    // Each certificate is a signature openssl accepts over the documented bytes.
    writeFile(d / "message", RotationMessage(key("c")));
    // The second certificate's raw signature is written out so openssl can check it, with b's
    // public key, over RotationMessage of c.
    writeFile(d / "sig", std::string(reinterpret_cast<const char*>(chain[1].Signature.data()), 64));
    EXPECT_EQ(run("cd " + shellQuote(d.string()) +
                  " && openssl pkeyutl -verify -pubin -inkey b.pub -rawin -in message -sigfile sig "
                  ">/dev/null 2>&1"),
              0);
    // Rotating a key to itself must fail.
    EXPECT_NE(sign(d, "rotate a.key a.key").status, 0);
}

// Every failure exits with status 1 and one stderr line prefixed with the tool's name.
TEST(PatchwellSign, UsageAndErrors) {
    ScratchDir dir;
    const fs::path d = dir.path();
    // --help exits 0 and prints the usage on standard output.
    const Result help = sign(d, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: patchwell-sign keygen KEYFILE PUBFILE"), std::string::npos);
    ASSERT_EQ(sign(d, "keygen k.pem k.pub").status, 0);
    const std::string key = readFile(d / "k.pem");
    struct Case {
        const char* label;
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"no command", "", "patchwell-sign: no command given (see --help)\n"},
        {"unknown command", "frobnicate k.pem x",
         "patchwell-sign: wrong command or arguments (see --help)\n"},
        {"missing argument", "sign k.pem", "patchwell-sign: wrong command or arguments (see --help)\n"},
        {"existing key kept", "keygen k.pem other.pub",
         "patchwell-sign: k.pem already exists; not overwriting a key\n"},
        {"public key as signing key", "sign k.pub k.pub",
         "patchwell-sign: k.pub does not hold an Ed25519 private key\n"},
        {"missing package", "sign k.pem nothing.zip",
         "patchwell-sign: cannot read nothing.zip: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = sign(d, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
    }
    // The refused keygen left the existing key untouched, and the failed sign wrote no signature
    // file.
    EXPECT_EQ(readFile(d / "k.pem"), key);
    EXPECT_FALSE(fs::exists(d / "nothing.zip.sig"));
}

// verify answers as the updater would: 0 only for the package the publisher signed.
TEST(PatchwellSign, VerifyChecksAPackageAsTheUpdaterDoes) {
    ScratchDir dir;
    const fs::path d = dir.path();
    ASSERT_EQ(sign(d, "keygen publisher.key publisher.pub").status, 0);
    ASSERT_EQ(sign(d, "keygen stranger.key stranger.pub").status, 0);
    writeFile(d / "app.zip", "PK\3\4 the release");
    ASSERT_EQ(sign(d, "sign publisher.key app.zip").status, 0);
    writeFile(d / "other.zip", "PK\3\4 another release");
    ASSERT_EQ(sign(d, "sign publisher.key other.zip").status, 0);
    writeFile(d / "tampered.zip", "PK\3\4 the releasE");
    // tampered.zip differs by one letter's case and carries app.zip's signature under its own
    // name. verify with no signature argument uses PACKAGE.sig, so it picks that file up.
    fs::copy_file(d / "app.zip.sig", d / "tampered.zip.sig");
    struct Case {
        const char* label;
        std::string args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"signed", "verify publisher.pub app.zip", 0, ""},
        {"signature named", "verify publisher.pub app.zip app.zip.sig", 0, ""},
        {"another package's signature", "verify publisher.pub app.zip other.zip.sig", 1,
         "patchwell-sign: Package signature is not valid\n"},
        {"tampered package", "verify publisher.pub tampered.zip", 1,
         "patchwell-sign: Package signature is not valid\n"},
        {"another key", "verify stranger.pub app.zip", 1, "patchwell-sign: Package signature is not valid\n"},
        {"no signature", "verify publisher.pub app.zip missing.sig", 1,
         "patchwell-sign: cannot read missing.sig: No such file or directory\n"},
        {"private key given", "verify publisher.key app.zip", 1,
         "patchwell-sign: publisher.key does not hold an Ed25519 public key\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Result r = sign(d, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    // On success the tool also prints one confirmation line on standard output.
    EXPECT_EQ(sign(d, "verify publisher.pub app.zip").out, "app.zip: signature valid\n");
}
