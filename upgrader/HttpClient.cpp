#include "HttpClient.h"

#include "PosixIo.h"
#include "TransferFailure.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string HostOf(const std::string& url) {
    std::string host;
    if (CURLU* u = curl_url()) {
        char* h = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
        }
        curl_free(h);
        curl_url_cleanup(u);
    }
    return host;
}

bool StartsWithNoCase(const char* data, size_t length, const char* prefix) {
    size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(data, prefix, n) == 0;
}

bool IsSuccess(long code) {
    return code >= 200 && code <= 299;
}

// Keeps the caller's running flag honest on every way out of Get.
struct RunningGuard {
    bool& flag;
    explicit RunningGuard(bool& f) : flag(f) { flag = true; }
    ~RunningGuard() { flag = false; }
};

} // namespace

THttpClient::THttpClient() : m_Easy(std::make_unique<net::CurlEasy>()) {
    m_Multi = curl_multi_init();
}

THttpClient::~THttpClient() {
    m_Easy.reset(); // a handle goes before the multi handle it was used with
    if (m_Multi)
        curl_multi_cleanup(static_cast<CURLM*>(m_Multi));
}

void THttpClient::Disconnect() {
    if (m_Running)
        m_AbortRequested = true;
}

void THttpClient::Status(const std::string& text) {
    if (OnStatus)
        OnStatus(text);
}

void THttpClient::Idle() {
    auto now = Clock::now();
    if (OnIdle && now - m_LastIdle >= std::chrono::milliseconds(IdleIntervalMs / 4)) {
        m_LastIdle = now;
        OnIdle();
    }
}

size_t THttpClient::HeaderCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<THttpClient*>(self)->OnHeaderLine(data, size * count);
}

size_t THttpClient::WriteCallback(char* data, size_t size, size_t count, void* self) {
    return static_cast<THttpClient*>(self)->OnBody(data, size * count);
}

size_t THttpClient::OnHeaderLine(const char* data, size_t length) {
    if (!m_Connected) {
        m_Connected = true;
        Status("Connected.");
    }
    if (StartsWithNoCase(data, length, "HTTP/")) {
        // A new answer begins (after an interim 1xx one, or after a redirect when those are followed).
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        m_StatusLine = line;
        m_ResponseCode = 0;
        m_ContentLength = -1;
        auto space = line.find(' ');
        if (space != std::string::npos)
            m_ResponseCode = std::strtol(line.c_str() + space + 1, nullptr, 10);
    } else if (StartsWithNoCase(data, length, "Content-Length:")) {
        std::string value(data + 15, length - 15);
        char* end = nullptr;
        long long n = std::strtoll(value.c_str(), &end, 10);
        if (end != value.c_str() && n >= 0)
            m_ContentLength = n;
    }
    return length;
}

void THttpClient::BeginBody() {
    m_BodyStarted = true;
    if (OnWorkBegin)
        OnWorkBegin(m_ContentLength >= 0 ? m_ContentLength : 0);
    m_LastReport = Clock::now();
}

void THttpClient::ReportWork(bool force) {
    if (!OnWork || m_Received == m_Reported)
        return;
    auto now = Clock::now();
    if (force || now - m_LastReport >= std::chrono::milliseconds(ReportIntervalMs)) {
        m_LastReport = now;
        m_Reported = m_Received;
        OnWork(m_Received);
    }
}

size_t THttpClient::OnBody(const char* data, size_t length) {
    // The body of an error answer never reaches the file; stopping here ends the transfer early.
    if (m_AbortRequested || !IsSuccess(m_ResponseCode))
        return 0;
    if (!m_BodyStarted)
        BeginBody();
    if (!posixio::writeAll(m_Fd, data, length)) {
        m_WriteFailed = true;
        m_WriteErrno = errno;
        return 0;
    }
    m_Received += static_cast<int64_t>(length);
    ReportWork(false);
    Idle();
    return m_AbortRequested ? 0 : length;
}

void THttpClient::Get(const std::string& Url, int Fd) {
    if (m_Running)
        throw Exception("The HTTP client is already transferring");
    if (!*m_Easy || !m_Multi)
        throw ENetworkError("The HTTP library could not be initialised");
    RunningGuard running(m_Running);
    CURL* easy = m_Easy->get();
    auto* multi = static_cast<CURLM*>(m_Multi);

    m_Fd = Fd;
    m_AbortRequested = false;
    m_BodyStarted = false;
    m_Connected = false;
    m_WriteFailed = false;
    m_StatusLine.clear();
    m_ResponseCode = 0;
    m_ContentLength = -1;
    m_Received = 0;
    m_Reported = -1;
    m_LastIdle = Clock::now();

    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Accept: " + Request.Accept).c_str());
    // The handle outlives this call: it must not keep pointers to this frame's buffers.
    struct RequestGuard {
        CURL* easy;
        curl_slist*& list;
        ~RequestGuard() {
            curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
            curl_slist_free_all(list);
        }
    } requestGuard{easy, headers};

    curl_easy_setopt(easy, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, Request.UserAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, HandleRedirects ? 1L : 0L);
    if (AllowCookies)
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""); // the engine on, no file read
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &THttpClient::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpClient::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    // A larger receive buffer means fewer callbacks per megabyte; 256 KiB is well inside libcurl's limit.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);

    std::string host = HostOf(Url);
    Status("Resolving hostname " + host + ".");
    Status("Connecting to " + host + ".");

    m_Easy->BeginTransfer();
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished && !m_AbortRequested) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi, easy);
            throw ENetworkError(curl_multi_strerror(mc));
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                finished = true;
            }
        }
        if (finished || m_AbortRequested)
            break;
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, IdleIntervalMs / 2, &ready);
        Idle();
    }
    curl_multi_remove_handle(multi, easy);

    Status("Disconnecting.");
    Status("Disconnected.");
    if (m_AbortRequested)
        throw EHttpAborted("Operation aborted.");
    if (m_WriteFailed)
        throw EHttpWriteError(std::string("Cannot write the downloaded data: ") +
                              std::strerror(m_WriteErrno));
    bool bodyComplete = result == CURLE_OK || result == CURLE_PARTIAL_FILE;
    if (m_ResponseCode != 0 && !IsSuccess(m_ResponseCode) && (bodyComplete || result == CURLE_WRITE_ERROR))
        throw EHttpProtocolError(m_StatusLine, m_ResponseCode);
    if (!bodyComplete) {
        if (m_Easy->FellSilent())
            throw ENetworkError(net::DescribeTransferFailure(result, {}, true, m_Easy->SilenceLimit()));
        throw ENetworkError(errorBuffer[0] ? errorBuffer : curl_easy_strerror(result));
    }
    // An answer that closes early counts as complete: the shortened file fails later, where its
    // contents are checked.
    if (!m_BodyStarted)
        BeginBody();
    ReportWork(true);
    if (OnWorkEnd)
        OnWorkEnd();
}
