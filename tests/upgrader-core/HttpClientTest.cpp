#include "HttpClient.h"

#include "ExpectRaises.h"
#include "LoopbackServer.h"
#include "PosixIo.h"
#include "PrivateCa.h"
#include "ScratchDir.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Random bytes of the given size, different for each seed.
std::string RandomBytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWhole(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A package served from a folder and a partial download of it beside its validator file.
class HttpClientResumeTest : public ::testing::Test {
protected:
    static constexpr size_t kSize = 1 << 20;
    ScratchDir m_Served{"httpclient-served"};
    LoopbackServer m_Server{m_Served.path()};
    std::string m_Package = RandomBytes(kSize, 1);
    TTargetFile m_Part;
    std::filesystem::path m_Validator = THttpClient::ValidatorFileFor(m_Part.path);

    void SetUp() override { WriteWhole(m_Served / "pkg.bin", m_Package); }

    // The first download, cut by the server after `bytes`.
    void DownloadCutAfter(size_t bytes, const std::string& options = {}) {
        THttpClient http;
        http.GetResumable(m_Server.Url("/pkg.bin?cut=" + std::to_string(bytes) + options), m_Part.fd,
                          m_Validator);
        ASSERT_EQ(http.ReceivedSize(), static_cast<int64_t>(bytes));
        ASSERT_EQ(http.ExpectedSize(), static_cast<int64_t>(kSize));
        ASSERT_EQ(m_Part.Contents(), m_Package.substr(0, bytes));
    }

    // The headers of the last request the server logged.
    std::string LastRequestHeaders() const {
        const std::string log = m_Server.Log();
        const size_t last = log.rfind("\nGET ");
        return log.substr(last == std::string::npos ? 0 : last);
    }
};

// The validator goes to disk before the body; the next call asks only for the rest and appends it,
// and its progress counts the kept bytes.
TEST_F(HttpClientResumeTest, ACutDownloadContinuesWhereItStopped) {
    const struct {
        const char* label;
        std::string options; // of the served file
    } cases[] = {
        {"entity tag", ""},
        {"last-modified date only", "&etag=none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::ftruncate(m_Part.fd, 0);
        ::lseek(m_Part.fd, 0, SEEK_SET);
        const int64_t servedAtStart = m_Server.BodyBytesServed();
        DownloadCutAfter(400000, c.options);
        const std::string validator = ReadWhole(m_Validator);
        if (c.options.empty())
            EXPECT_TRUE(validator.starts_with("\"")) << validator;
        else
            EXPECT_TRUE(validator.ends_with("GMT\n")) << validator;
        const int64_t servedBefore = m_Server.BodyBytesServed();

        THttpClient http;
        TRecorder rec;
        rec.Attach(http);
        http.GetResumable(m_Server.Url("/pkg.bin?x=1" + c.options), m_Part.fd, m_Validator);
        EXPECT_TRUE(m_Part.Contents() == m_Package);
        EXPECT_EQ(http.ResponseCode(), 206);
        EXPECT_EQ(http.ReceivedSize(), static_cast<int64_t>(kSize));
        const std::string request = LastRequestHeaders();
        EXPECT_NE(request.find("  Range: bytes=400000-\n"), std::string::npos) << request;
        EXPECT_NE(request.find("  If-Range: " + validator), std::string::npos) << request;
        EXPECT_EQ(m_Server.BodyBytesServed() - servedBefore, static_cast<int64_t>(kSize - 400000));
        EXPECT_LT(m_Server.BodyBytesServed() - servedAtStart, static_cast<int64_t>(kSize * 13 / 10));
        EXPECT_EQ(rec.begins, std::vector<int64_t>{static_cast<int64_t>(kSize)});
        ASSERT_FALSE(rec.works.empty());
        EXPECT_GT(rec.works.front(), 400000);
        EXPECT_EQ(rec.works.back(), static_cast<int64_t>(kSize));
        EXPECT_EQ(rec.ends, 1);
    }
}

// Whatever the server answers to the Range request, the file ends up holding exactly the current
// package: a whole answer replaces the kept bytes, a range of something else starts over.
TEST_F(HttpClientResumeTest, AnAnswerThatCannotContinueTheKeptBytesGivesAFreshDownload) {
    const std::string changed = RandomBytes(kSize + 1000, 2);
    const struct {
        const char* label;
        bool changeFile;
        std::string options;              // of the second request
        std::vector<std::string> answers; // the server's statuses for the second call
    } cases[] = {
        {"server answers 200 instead of 206", false, "?range=ignore", {"200"}},
        {"file changed: If-Range gets a 200", true, "", {"200"}},
        {"file changed, If-Range ignored: a 206 of another version",
         true,
         "?if-range=ignore",
         {"206", "200"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WriteWhole(m_Served / "pkg.bin", m_Package);
        ::ftruncate(m_Part.fd, 0);
        ::lseek(m_Part.fd, 0, SEEK_SET);
        DownloadCutAfter(300000);
        if (c.changeFile)
            WriteWhole(m_Served / "pkg.bin", changed);
        const size_t before = m_Server.Requests().size();

        THttpClient http;
        TRecorder rec;
        rec.Attach(http);
        http.GetResumable(m_Server.Url("/pkg.bin" + c.options), m_Part.fd, m_Validator);
        const std::string& expected = c.changeFile ? changed : m_Package;
        EXPECT_TRUE(m_Part.Contents() == expected) << m_Part.Contents().size();
        EXPECT_EQ(rec.begins, std::vector<int64_t>{static_cast<int64_t>(expected.size())});
        std::vector<std::string> answers;
        std::istringstream lines(m_Server.Log());
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("  => "))
                answers.push_back(line.substr(5, 3));
        ASSERT_EQ(m_Server.Requests().size(), before + c.answers.size());
        EXPECT_EQ(std::vector<std::string>(answers.end() - c.answers.size(), answers.end()), c.answers);
        // The stored validator is the new answer's: a later cut resumes the right version.
        EXPECT_NE(LastRequestHeaders().find("\nGET"), std::string::npos);
        EXPECT_FALSE(ReadWhole(m_Validator).empty());
    }
}

// Kept bytes that are already the whole file: the server's 416 says so, nothing is fetched again.
TEST_F(HttpClientResumeTest, AFileAlreadyCompleteIsNotFetchedAgain) {
    THttpClient http;
    http.GetResumable(m_Server.Url("/pkg.bin"), m_Part.fd, m_Validator);
    ASSERT_TRUE(m_Part.Contents() == m_Package);
    TRecorder rec;
    rec.Attach(http);
    http.GetResumable(m_Server.Url("/pkg.bin"), m_Part.fd, m_Validator);
    EXPECT_TRUE(m_Part.Contents() == m_Package);
    EXPECT_EQ(http.ResponseCode(), 416);
    EXPECT_EQ(m_Server.BodyBytesServed(), static_cast<int64_t>(kSize));
    EXPECT_EQ(rec.begins, std::vector<int64_t>{static_cast<int64_t>(kSize)});
    EXPECT_EQ(rec.works, std::vector<int64_t>{static_cast<int64_t>(kSize)});
}

// Kept bytes without a validator cannot be trusted: the file is fetched whole.
TEST_F(HttpClientResumeTest, KeptBytesWithoutAValidatorAreReplaced) {
    ASSERT_TRUE(posixio::writeAll(m_Part.fd, "stale bytes", 11));
    THttpClient http;
    http.GetResumable(m_Server.Url("/pkg.bin?etag=none&modified=none"), m_Part.fd, m_Validator);
    EXPECT_TRUE(m_Part.Contents() == m_Package);
    EXPECT_EQ(LastRequestHeaders().find("Range:"), std::string::npos);
    // An answer without validators leaves none: a later attempt starts over too.
    EXPECT_FALSE(std::filesystem::exists(m_Validator));
}

// The limit counts the kept bytes: an announced whole length beyond it writes nothing, a body
// without a length stops as soon as the file would pass it; KeptBytesUsed tells a resumed download
// from a whole one.
TEST_F(HttpClientResumeTest, TheFileStaysWithinItsLimit) {
    DownloadCutAfter(1000);
    {
        THttpClient http;
        http.MaxFileSize = kSize - 1;
        EXPECT_THROW(http.GetResumable(m_Server.Url("/pkg.bin"), m_Part.fd, m_Validator), EHttpTooLarge);
        EXPECT_EQ(m_Part.Contents(), m_Package.substr(0, 1000));
    }
    {
        THttpClient http;
        http.MaxFileSize = kSize;
        http.GetResumable(m_Server.Url("/pkg.bin"), m_Part.fd, m_Validator);
        EXPECT_TRUE(m_Part.Contents() == m_Package);
        EXPECT_EQ(http.KeptBytesUsed(), 1000);
    }
    ASSERT_EQ(::ftruncate(m_Part.fd, 0), 0);
    ASSERT_EQ(::lseek(m_Part.fd, 0, SEEK_SET), 0);
    THttpClient http;
    http.MaxFileSize = 5000;
    EXPECT_THROW(http.Get(m_Server.Url("/endless?chunk=1000"), m_Part.fd), EHttpTooLarge);
    EXPECT_LE(m_Part.Contents().size(), 5000u);
    EXPECT_EQ(http.KeptBytesUsed(), 0);
}

// The validator file lies in a folder others may write to: one planted as a link is neither read (its
// target's text would go to the server) nor written through; the new validator replaces the link.
TEST_F(HttpClientResumeTest, AValidatorPlantedAsALinkIsNeitherReadNorWrittenThrough) {
    ScratchDir elsewhere("httpclient-elsewhere");
    const std::filesystem::path secret = elsewhere / "secret";
    WriteWhole(secret, "\"secret-text\"\n");
    ASSERT_TRUE(posixio::writeAll(m_Part.fd, m_Package.data(), 1000));
    std::filesystem::create_symlink(secret, m_Validator);
    THttpClient http;
    http.GetResumable(m_Server.Url("/pkg.bin"), m_Part.fd, m_Validator);
    EXPECT_TRUE(m_Part.Contents() == m_Package);
    EXPECT_EQ(LastRequestHeaders().find("secret-text"), std::string::npos) << LastRequestHeaders();
    EXPECT_EQ(ReadWhole(secret), "\"secret-text\"\n");
    EXPECT_FALSE(std::filesystem::is_symlink(m_Validator));
    EXPECT_EQ(ReadWhole(m_Validator).front(), '"'); // the server's ETag
}

// "/redirect?to=..." nested `hops` times around `target`.
std::string RedirectChain(const LoopbackServer& server, int hops, const std::string& target) {
    std::string url = target;
    for (int i = 0; i < hops; ++i) {
        std::string encoded;
        for (unsigned char ch : url) {
            if (std::isalnum(ch) || std::strchr("/.-_", ch))
                encoded += static_cast<char>(ch);
            else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", ch);
                encoded += hex;
            }
        }
        url = server.Url("/redirect?to=" + encoded);
    }
    return url;
}

// With HandleRedirects up to five hops are followed, between http and https too, but never from
// https to http; without it a redirect is an error like any other (see above).
TEST(HttpClientRedirects, FollowsUpToFiveNeverFromHttpsToHttp) {
    PrivateCa ca;
    ScopedEnvironment trusted("SSL_CERT_FILE", ca.CertificateFile());
    const LoopbackServer::Tls certificate = ca.ServerCertificate();
    LoopbackServer http, https({}, &certificate);
    const std::string plainTarget = http.Url("/status/200");
    const struct {
        const char* label;
        std::string url;
        std::string error; // "" when the body "status 200\n" arrives
    } cases[] = {
        {"one hop", RedirectChain(http, 1, "/status/200"), ""},
        {"five hops", RedirectChain(http, 5, "/status/200"), ""},
        {"six hops", RedirectChain(http, 6, "/status/200"), "EHttpRedirectRefused: More than 5 redirects"},
        {"http to https", RedirectChain(http, 1, https.Url("/status/200")), ""},
        {"https to http", RedirectChain(https, 1, plainTarget),
         "EHttpRedirectRefused: Redirect from https to http refused: " + plainTarget},
        {"https to https to http", RedirectChain(https, 2, plainTarget),
         "EHttpRedirectRefused: Redirect from https to http refused: " + plainTarget},
        {"to another scheme", http.Url("/redirect?to=file:///etc/hostname"),
         "EHttpRedirectRefused: Redirect to a non-web address refused: file:///etc/hostname"},
    };
    THttpClient client;
    client.HandleRedirects = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TTargetFile file;
        EXPECT_EQ(ErrorOf([&] { client.Get(c.url, file.fd); }), c.error.empty() ? "no error" : c.error);
        EXPECT_EQ(file.Contents(), c.error.empty() ? "status 200\n" : "");
    }
}

} // namespace
