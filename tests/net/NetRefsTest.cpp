#include "NetRefs.h"

#include "LoopbackServer.h"
#include "PrivateCa.h"
#include "ScratchDir.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string pattern(size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text.push_back(static_cast<char>('0' + i % 10));
    return text;
}

// A loopback port that nothing listens on: bound once to pick it, then released.
int closedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(FetchUrlText, BodiesAsServed) {
    LoopbackServer server;
    // Per 32768-byte block of the body the bytes after the block's first NUL are dropped; the third
    // block has no NUL and follows whole.
    const std::string nulBlocks =
        std::string(100, 'a') + std::string(50, 'c') + std::string(70000 - 65536, 'e');
    const struct {
        const char* path;
        std::string expected;
    } cases[] = {
        {"/status/200", "status 200\n"},
        {"/status/404", "status 404\n"}, // an error page is a body like any other
        {"/status/500", "status 500\n"},
        {"/nul", "before"},
        {"/nul-blocks", nulBlocks},
        // The blocks are counted from the body's start, not per network read.
        {"/nul-blocks?chunk=997", nulBlocks},
        {"/nul-blocks?chunk=32769", nulBlocks},
        {"/chunked?size=100000&chunk=4099", pattern(100000)},
        {"/no-length?size=50000", pattern(50000)},
        // A transfer that breaks off keeps what arrived.
        {"/truncated?size=1000&sent=300", pattern(300)},
        // Redirects are followed; only the final response's body counts.
        {"/redirect?to=/nul", "before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FetchUrlText(server.Url(c.path)), c.expected);
    }
}

TEST(FetchUrlText, SendsAgentAndNoCacheHeaders) {
    LoopbackServer server;
    const std::string headers = FetchUrlText(server.Url("/echo-headers"));
    EXPECT_NE(headers.find("User-Agent: Hubrix\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Cache-Control: no-cache\n"), std::string::npos) << headers;
    EXPECT_NE(headers.find("Pragma: no-cache\n"), std::string::npos) << headers;
}

TEST(FetchUrlText, FilesFromTheServedFolder) {
    ScratchDir root("netrefs");
    const std::string descriptor = "url=http://127.0.0.1/pkg.zip\r\nRelease notes\r\n";
    std::ofstream(root / "update.txt", std::ios::binary) << descriptor;
    LoopbackServer server(root.path());
    EXPECT_EQ(FetchUrlText(server.Url("/update.txt")), descriptor);
    // Missing files and paths that climb out of the folder get the server's 404 page.
    EXPECT_EQ(FetchUrlText(server.Url("/missing.txt")), "not found\n");
    EXPECT_EQ(FetchUrlText(server.Url("/%2e%2e/etc/hostname")), "not found\n");
}

TEST(FetchUrlText, SilenceEndsTheTransferKeepingWhatArrived) {
    using namespace std::chrono_literals;
    LoopbackServer server;
    const struct {
        const char* path;
        std::chrono::milliseconds silence;
        std::string expected;
    } cases[] = {
        {"/silent", 1000ms, ""},
        {"/stall?size=1000&sent=200", 1000ms, pattern(200)},
        // One byte per 1.2 s is slow but never silent for 2 s: it arrives whole.
        {"/slow?size=4&delay=1.2&chunk=1", 2000ms, "0123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(netrefs::detail::FetchUrlText(server.Url(c.path), c.silence), c.expected);
    }
}

TEST(FetchUrlText, NothingFetchedGivesEmptyText) {
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    for (const std::string& url : {unreachable, std::string("not a url"), std::string(""),
                                   std::string("file:///etc/hostname"), std::string("http://")}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(FetchUrlText(url), "");
    }
}

// The text stays what FetchUrlText gives; the cause tells a failed transfer from an answer whose body
// is empty or an error page.
TEST(FetchUrlTextWithCause, TellsAFailedFetchFromAnEmptyBody) {
    using namespace std::chrono_literals;
    LoopbackServer server;
    PrivateCa untrusted;
    const LoopbackServer::Tls certificate = untrusted.ServerCertificate();
    LoopbackServer https({}, &certificate);
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort()) + "/x";
    const struct {
        std::string url;
        std::string text;
        std::string cause; // its start; empty: not failed
        long status;
    } cases[] = {
        {server.Url("/status/204"), "", "", 204},
        {server.Url("/status/404"), "status 404\n", "", 404},
        {server.Url("/no-length?size=0"), "", "", 200},
        {server.Url("/truncated?size=1000&sent=300"), pattern(300),
         "The transfer broke off before the whole answer arrived: ", 200},
        {server.Url("/stall?size=1000&sent=200"), pattern(200), "The server sent nothing for 1 second", 200},
        {server.Url("/silent"), "", "The server sent nothing for 1 second", 0},
        {refused, "", "The connection was refused or the server could not be reached: ", 0},
        {https.Url("/status/200"), "", "The secure (TLS) connection failed: ", 0},
        {"not a url", "", "The address is not a valid http or https address: ", 0},
        {"file:///etc/hostname", "", "The address is not a valid http or https address: ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const TUrlTextResult result = netrefs::detail::FetchUrlTextWithCause(c.url, 1000ms);
        EXPECT_EQ(result.Text, c.text);
        EXPECT_EQ(result.HttpStatus, c.status);
        EXPECT_EQ(result.Failed(), !c.cause.empty());
        EXPECT_EQ(result.FailureCause.substr(0, c.cause.size()), c.cause) << result.FailureCause;
        // The detail after the kind names what went wrong (host and port, certificate, ...).
        if (c.cause.ends_with(": ")) {
            EXPECT_GT(result.FailureCause.size(), c.cause.size() + 5) << result.FailureCause;
        }
    }
    const TUrlTextResult tls = FetchUrlTextWithCause(https.Url("/status/200"));
    EXPECT_NE(tls.FailureCause.find("certificate"), std::string::npos) << tls.FailureCause;
}

// A chain of `hops` redirects on the server that ends at `target`.
std::string redirectChain(const LoopbackServer& server, int hops, const std::string& target) {
    std::string url = target;
    for (int i = 0; i < hops; ++i) {
        std::string escaped;
        for (const char c : url) {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-')
                escaped += c;
            else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                escaped += hex;
            }
        }
        url = server.Url("/redirect?to=" + escaped);
    }
    return url;
}

// The bounded fetch an updater's descriptor goes through: a size cap, an overall deadline, the
// redirect rule, and a window that keeps answering (and can end the fetch).
TEST(FetchUrlTextWithBounds, CapsDeadlinesRedirectsAndCancel) {
    using namespace std::chrono_literals;
    LoopbackServer server;
    PrivateCa ca;
    const LoopbackServer::Tls certificate = ca.ServerCertificate();
    LoopbackServer https({}, &certificate);
    ScopedEnvironment trusted("SSL_CERT_FILE", ca.CertificateFile());
    const std::string plain = server.Url("/status/200");
    const struct {
        std::string label, url;
        std::string text, cause; // cause: its start; empty: not failed
        bool tooLarge, pastDeadline, cancelled;
    } cases[] = {
        {"small body", server.Url("/no-length?size=1000"), pattern(1000), "", false, false, false},
        {"body at the cap", server.Url("/no-length?size=4096"), pattern(4096), "", false, false, false},
        {"endless body", server.Url("/endless"), "", "The answer holds more than 4096 bytes", true, false,
         false},
        {"body one past the cap", server.Url("/chunked?size=4097&chunk=100"), "",
         "The answer holds more than 4096 bytes", true, false, false},
        {"trickled body", server.Url("/slow?size=1000&delay=0.2&chunk=1"), "",
         "The transfer did not finish within 1 second", false, true, false},
        {"silent server", server.Url("/silent"), "", "The transfer did not finish within 1 second", false,
         true, false},
        {"five redirects", redirectChain(server, 5, "/status/200"), "status 200\n", "", false, false, false},
        {"six redirects", redirectChain(server, 6, "/status/200"), "", "More than 5 redirects", false, false,
         false},
        {"https to https", https.Url("/redirect?to=/status/200"), "status 200\n", "", false, false, false},
        {"https to http", https.Url("/redirect?to=" + plain), "",
         "Redirect from https to http refused: " + plain, false, false, false},
        {"cancelled", server.Url("/silent"), "", "", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TUrlTextBounds bounds;
        bounds.MaxBytes = 4096;
        bounds.Deadline = 1000ms;
        int idleCalls = 0;
        bounds.OnIdle = [&] { return !(c.cancelled && ++idleCalls > 3); };
        const TUrlTextResult result = FetchUrlTextWithCause(c.url, bounds);
        EXPECT_EQ(result.Text, c.text);
        EXPECT_EQ(result.FailureCause.substr(0, c.cause.size()), c.cause) << result.FailureCause;
        EXPECT_EQ(result.Failed(), !c.cause.empty()) << result.FailureCause;
        EXPECT_EQ(result.TooLarge, c.tooLarge);
        EXPECT_EQ(result.PastDeadline, c.pastDeadline);
        EXPECT_EQ(result.Cancelled, c.cancelled);
    }
    // The final answer's status line is kept, for a caller that takes only 2xx answers.
    const TUrlTextResult notFound = FetchUrlTextWithCause(server.Url("/status/404"), TUrlTextBounds{});
    EXPECT_EQ(notFound.HttpStatus, 404);
    EXPECT_EQ(notFound.StatusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(notFound.Text, "status 404\n");
}

// A publisher's own certificate authority, named by SSL_CERT_FILE or SSL_CERT_DIR as for OpenSSL's
// tools, is trusted; without them, or with a file that holds no authority, the connection fails.
TEST(HttpPolicy, TrustsTheAuthoritiesTheEnvironmentNames) {
    PrivateCa ca;
    const LoopbackServer::Tls certificate = ca.ServerCertificate();
    LoopbackServer https({}, &certificate);
    const std::optional<std::string> none;
    const struct {
        const char* label;
        std::optional<std::string> file, folder;
        bool trusted;
    } cases[] = {
        {"system authorities only", none, none, false},
        {"SSL_CERT_FILE", ca.CertificateFile(), none, true},
        {"SSL_CERT_DIR", none, ca.CertificateFolder(), true},
        {"SSL_CERT_FILE without the authority", "/dev/null", none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnvironment file("SSL_CERT_FILE", c.file), folder("SSL_CERT_DIR", c.folder);
        const TUrlTextResult result = FetchUrlTextWithCause(https.Url("/status/200"));
        EXPECT_EQ(result.Text, c.trusted ? "status 200\n" : "");
        EXPECT_EQ(result.Failed(), !c.trusted) << result.FailureCause;
    }
}

} // namespace
