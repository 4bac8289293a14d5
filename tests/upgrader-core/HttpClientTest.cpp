#include "HttpClient.h"

#include "LoopbackServer.h"
#include "PosixIo.h"
#include "PrivateCa.h"
#include "ScratchDir.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Pattern(size_t size) {
    std::string s;
    while (s.size() < size)
        s += "0123456789";
    s.resize(size);
    return s;
}

// A file the client writes into, in a scratch folder, read back afterwards.
struct TTargetFile {
    ScratchDir dir{"httpclient"};
    std::filesystem::path path = dir / "download";
    posixio::UniqueFd descriptor = posixio::openFd(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    int fd = descriptor.get();
    std::string Contents() const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Records every report the client makes.
struct TRecorder {
    std::vector<std::string> statuses;
    std::vector<int64_t> begins, works;
    int ends = 0;
    void Attach(THttpClient& http) {
        http.OnStatus = [this](const std::string& s) { statuses.push_back(s); };
        http.OnWorkBegin = [this](int64_t m) { begins.push_back(m); };
        http.OnWork = [this](int64_t n) { works.push_back(n); };
        http.OnWorkEnd = [this] { ++ends; };
    }
};

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new LoopbackServer(); }
    static void TearDownTestSuite() { delete server; }
    static LoopbackServer* server;
};
LoopbackServer* HttpClientTest::server = nullptr;

TEST_F(HttpClientTest, SendsTheUpdatersHeadersAndReportsTheTransfer) {
    THttpClient http;
    TRecorder rec;
    rec.Attach(http);
    TTargetFile file;
    http.Get(server->Url("/echo-headers"), file.fd);
    std::string body = file.Contents();
    EXPECT_NE(body.find("Accept: text/html, */*\n"), std::string::npos) << body;
    EXPECT_NE(body.find("User-Agent: Mozilla/3.0 (compatible; Patchwell Updater)\n"), std::string::npos)
        << body;
    EXPECT_EQ(http.ResponseText(), "HTTP/1.1 200 OK");
    ASSERT_EQ(rec.begins, std::vector<int64_t>{static_cast<int64_t>(body.size())});
    ASSERT_FALSE(rec.works.empty());
    EXPECT_EQ(rec.works.back(), static_cast<int64_t>(body.size()));
    EXPECT_TRUE(std::is_sorted(rec.works.begin(), rec.works.end()));
    EXPECT_EQ(rec.ends, 1);
    EXPECT_NE(std::find(rec.statuses.begin(), rec.statuses.end(), "Connected."), rec.statuses.end());
}

TEST_F(HttpClientTest, EveryNon2xxAnswerIsAnErrorWithItsStatusLineAndWritesNothing) {
    const struct {
        const char* path;
        const char* message;
        long code;
    } cases[] = {
        {"/status/404", "HTTP/1.1 404 Not Found", 404},
        {"/status/500", "HTTP/1.1 500 Internal Server Error", 500},
        {"/redirect?to=/status/200", "HTTP/1.1 302 Found", 302},
        {"/redirect?to=/status/200&code=301", "HTTP/1.1 301 Moved Permanently", 301},
    };
    THttpClient http;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TTargetFile file;
        try {
            http.Get(server->Url(c.path), file.fd);
            ADD_FAILURE() << "no error";
        } catch (const EHttpProtocolError& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(e.ErrorCode, c.code);
        }
        EXPECT_EQ(file.Contents(), "");
    }
}

TEST_F(HttpClientTest, BodiesWithoutALengthOrCutShortArriveAsSent) {
    const struct {
        const char* path;
        int64_t announced;
        size_t received;
    } cases[] = {
        {"/truncated?size=1000&sent=100", 1000, 100},
        {"/no-length?size=5000", 0, 5000},
        {"/chunked?size=3000&chunk=100", 0, 3000},
        {"/status/200", 11, 11},
    };
    THttpClient http;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TRecorder rec;
        rec.Attach(http);
        TTargetFile file;
        http.Get(server->Url(c.path), file.fd);
        std::string body = file.Contents();
        EXPECT_EQ(body.size(), c.received);
        if (std::string(c.path) != "/status/200") {
            EXPECT_EQ(body, Pattern(c.received));
        }
        EXPECT_EQ(rec.begins, std::vector<int64_t>{c.announced});
        EXPECT_EQ(rec.ends, 1);
    }
}

TEST_F(HttpClientTest, NetworkFailuresRaiseReadableErrors) {
    // A port that was just free: nothing listens there.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(s);

    THttpClient http;
    for (std::string url : {"http://127.0.0.1:" + std::to_string(port) + "/x", std::string("not a url")}) {
        SCOPED_TRACE(url);
        TTargetFile file;
        try {
            http.Get(url, file.fd);
            ADD_FAILURE() << "no error";
        } catch (const ENetworkError& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u);
        }
    }
}

TEST_F(HttpClientTest, KeepsTheCallerAliveAndStopsOnDisconnect) {
    using Clock = std::chrono::steady_clock;
    THttpClient http;
    TTargetFile file;
    std::vector<Clock::time_point> idles;
    http.OnIdle = [&] { idles.push_back(Clock::now()); };
    http.OnWork = [&](int64_t n) {
        if (n >= 2)
            http.Disconnect();
    };
    // Pieces of one byte a second apart: without the idle hook the caller would freeze for a second.
    EXPECT_THROW(http.Get(server->Url("/slow?size=10&delay=1&chunk=1"), file.fd), EHttpAborted);
    EXPECT_EQ(file.Contents(), "01");
    ASSERT_GE(idles.size(), 5u);
    auto longest = std::chrono::milliseconds(0);
    for (size_t i = 1; i < idles.size(); ++i)
        longest =
            std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(idles[i] - idles[i - 1]));
    EXPECT_LT(longest.count(), 500);
    // The client is usable again after a disconnect.
    TTargetFile again;
    http.OnWork = nullptr;
    http.Get(server->Url("/status/200"), again.fd);
    EXPECT_EQ(again.Contents(), "status 200\n");
}

} // namespace

namespace {

TEST_F(HttpClientTest, CookiesAreKeptBetweenRequests) {
    THttpClient http;
    TTargetFile first, second;
    http.Get(server->Url("/set-cookie?name=session&value=42"), first.fd);
    http.Get(server->Url("/echo-headers"), second.fd);
    EXPECT_NE(second.Contents().find("Cookie: session=42\n"), std::string::npos) << second.Contents();
}

// The usual proxy variable sends the request through the proxy (here the test server, which answers
// the absolute request itself); the host name never has to resolve.
TEST_F(HttpClientTest, HonoursTheProxyEnvironment) {
    ::setenv("http_proxy", server->Origin().c_str(), 1);
    THttpClient http;
    TTargetFile file;
    EXPECT_NO_THROW(http.Get("http://updates.example.invalid/echo-headers", file.fd));
    ::unsetenv("http_proxy");
    EXPECT_NE(file.Contents().find("Host: updates.example.invalid\n"), std::string::npos) << file.Contents();
}

TEST(HttpClientTls, RefusesACertificateItCannotVerify) {
    ScratchDir dir("httpclient-tls");
    const LoopbackServer::Tls tls{(dir / "cert.pem").string(), (dir / "key.pem").string()};
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                          tls.key + " -out " + tls.certificate + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    LoopbackServer server({}, &tls);
    THttpClient http;
    TTargetFile file;
    try {
        http.Get(server.Url("/status/200"), file.fd);
        ADD_FAILURE() << "a self-signed certificate was accepted";
    } catch (const ENetworkError& e) {
        EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
    }
    EXPECT_EQ(file.Contents(), "");
}

// A publisher with its own certificate authority names it in SSL_CERT_FILE.
TEST(HttpClientTls, TrustsTheAuthorityTheEnvironmentNames) {
    PrivateCa ca;
    const LoopbackServer::Tls certificate = ca.ServerCertificate();
    LoopbackServer server({}, &certificate);
    ScopedEnvironment trusted("SSL_CERT_FILE", ca.CertificateFile());
    THttpClient http;
    TTargetFile file;
    http.Get(server.Url("/status/200"), file.fd);
    EXPECT_EQ(file.Contents(), "status 200\n");
}

} // namespace
