// The binary fetch against the loopback test server.
#include "FetchUrlBytes.h"

#include "InstallTestSupport.h"
#include "LoopbackServer.h"
#include "PrivateCa.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

using namespace installtest;

// The result is the body only for a successful answer received whole and within max bytes. A 404,
// a 500, an unfollowed redirect, a body one byte short of its declared 64, and a 64-byte body with
// max 63 all give nullopt.
TEST(FetchUrlBytes, ReturnsOnlyCompleteSuccessfulBodiesByteForByte) {
    ScratchDir root("fetch-bytes");
    std::string binary;
    // Every third byte is NUL and the rest are above 127, so handling that stops at NUL or alters
    // high bytes fails the comparison.
    for (int i = 0; i < 64; ++i)
        binary += static_cast<char>(i % 3 == 0 ? 0 : 200 + i % 50);
    writeFile(root.path() / "package.zip.sig", binary);
    LoopbackServer server(root.path());
    struct Case {
        const char* label;
        std::string path;
        size_t max;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"binary file with NULs", "/package.zip.sig", 1 << 20, binary},
        {"not found", "/missing.sig", 1 << 20, std::nullopt},
        {"server error", "/status/500", 1 << 20, std::nullopt},
        {"redirect not followed", "/redirect?to=/package.zip.sig", 1 << 20, std::nullopt},
        {"cut short", "/truncated?size=64&sent=63", 1 << 20, std::nullopt},
        {"larger than allowed", "/package.zip.sig", 63, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FetchUrlBytes(server.Url(c.path), c.max), c.expected);
    }
    // A long body with NULs in several blocks, whole and in chunks.
    const auto whole = FetchUrlBytes(server.Url("/nul-blocks"));
    // Fetched with the default limit, the body must pass 32768 bytes and hold a NUL beyond that
    // offset, so data read in several buffers must be joined in full.
    ASSERT_TRUE(whole);
    EXPECT_GT(whole->size(), 32768u);
    EXPECT_NE(whole->find('\0', 32768), std::string::npos);
    // The chunked answer must equal the whole one byte for byte. Comparing the optionals with ==
    // also requires both to hold a value.
    EXPECT_TRUE(FetchUrlBytes(server.Url("/nul-blocks?chunk=999")) == whole);
    // Nothing listens on port 1 of the loopback address, so the connection is refused; that and a
    // file: address both give nullopt rather than throwing.
    EXPECT_EQ(FetchUrlBytes("http://127.0.0.1:1/package.zip.sig"), std::nullopt); // refused
    EXPECT_EQ(FetchUrlBytes("file:///etc/hostname"), std::nullopt);               // not a web address
}

// A publisher with its own certificate authority names it in SSL_CERT_FILE.
TEST(FetchUrlBytes, TrustsTheAuthorityTheEnvironmentNames) {
    PrivateCa ca;
    const LoopbackServer::Tls certificate = ca.ServerCertificate();
    LoopbackServer server({}, &certificate);
    // Before the variable is set, the private authority is not trusted, so the TLS handshake fails
    // and the fetch gives nullopt. ScopedEnvironment keeps SSL_CERT_FILE set for the rest of the
    // test, and then the same URL answers.
    EXPECT_EQ(FetchUrlBytes(server.Url("/status/200")), std::nullopt);
    ScopedEnvironment trusted("SSL_CERT_FILE", ca.CertificateFile());
    EXPECT_EQ(FetchUrlBytes(server.Url("/status/200")), "status 200\n");
}

// Redirects are followed only when asked, up to five, never from https to http.
TEST(FetchUrlBytes, FollowsRedirectsOnlyWhenAskedAndNeverFromHttpsToHttp) {
    ScratchDir root("fetch-bytes");
    writeFile(root.path() / "package.zip.sig", "signature");
    PrivateCa ca;
    ScopedEnvironment trusted("SSL_CERT_FILE", ca.CertificateFile());
    const LoopbackServer::Tls certificate = ca.ServerCertificate();
    // The plain and TLS servers serve the same folder, so a redirect from one to the other finds
    // the same file.
    LoopbackServer http(root.path()), https(root.path(), &certificate);
    const std::string toPlain = "/redirect?to=" + http.Url("/package.zip.sig");
    // The six-hops URL nests redirects, each level percent-encoded once more so inner ones survive
    // decoding. That makes six redirects before the file, one more than allowed.
    const struct {
        const char* label;
        std::string url;
        TRedirects redirects;
        std::optional<std::string> expected;
    } cases[] = {
        {"followed", http.Url("/redirect?to=/package.zip.sig"), TRedirects::Follow, "signature"},
        {"refused", http.Url("/redirect?to=/package.zip.sig"), TRedirects::Refuse, std::nullopt},
        {"https to https", https.Url("/redirect?to=/package.zip.sig"), TRedirects::Follow, "signature"},
        {"https to http", https.Url(toPlain), TRedirects::Follow, std::nullopt},
        {"six hops",
         http.Url("/redirect?to=/redirect%3Fto%3D/redirect%253Fto%253D/redirect%25253Fto%25253D"
                  "/redirect%2525253Fto%2525253D/redirect%252525253Fto%252525253D/package.zip.sig"),
         TRedirects::Follow, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Refuse gives nullopt even though the target exists, and an https-to-http redirect gives
        // nullopt even with Follow.
        EXPECT_EQ(FetchUrlBytes(c.url, 1 << 20, c.redirects), c.expected);
    }
}
