#include "HttpPolicy.h"

#include <cstdlib>
#include <mutex>

namespace net {

void InitialiseHttp() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// A non-empty environment variable, or nullptr.
const char* EnvironmentText(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

} // namespace

CurlEasy::CurlEasy() {
    InitialiseHttp();
    m_handle = curl_easy_init();
    if (!m_handle)
        return;
    CURL* h = m_handle;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Signals would be the only way libcurl can time out a name lookup without its threaded
    // resolver; they are not safe in a program with other threads (Qt's).
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeout.count()));
    // OpenSSL's tools read these two; libcurl does not, so a publisher's private authority would
    // otherwise be trusted by `curl` and `openssl s_client` but not by us. SSL_CERT_FILE replaces
    // the system bundle and SSL_CERT_DIR the system folder, as they do for OpenSSL.
    if (const char* file = EnvironmentText("SSL_CERT_FILE"))
        curl_easy_setopt(h, CURLOPT_CAINFO, file);
    if (const char* dir = EnvironmentText("SSL_CERT_DIR"))
        curl_easy_setopt(h, CURLOPT_CAPATH, dir);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &CurlEasy::OnRequestReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, this);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CurlEasy::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

CurlEasy::~CurlEasy() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
}

void CurlEasy::BeginTransfer() {
    m_requestSent = false;
    m_fellSilent = false;
    m_lastBodyBytes = -1;
    m_lastHeaderBytes = -1;
}

CURLcode CurlEasy::Perform() {
    if (!m_handle)
        return CURLE_FAILED_INIT;
    BeginTransfer();
    return curl_easy_perform(m_handle);
}

CURLcode CurlEasy::PerformPumped(const std::function<bool()>& onIdle, int intervalMs) {
    if (!m_handle)
        return CURLE_FAILED_INIT;
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    BeginTransfer();
    curl_multi_add_handle(multi, m_handle);
    CURLcode result = CURLE_OK;
    for (bool finished = false; !finished;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_handle) {
                result = message->data.result;
                finished = true;
            }
        if (finished)
            break;
        if (onIdle && !onIdle()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int ready = 0;
        curl_multi_poll(multi, nullptr, 0, intervalMs, &ready);
    }
    curl_multi_remove_handle(multi, m_handle);
    curl_multi_cleanup(multi);
    return result;
}

// Called once the connection stands, just before each request goes out (each hop of a redirect
// chain too): the silence is counted from there, the connect phase having its own limit.
int CurlEasy::OnRequestReady(void* self, char*, char*, int, int) {
    auto* easy = static_cast<CurlEasy*>(self);
    easy->m_requestSent = true;
    easy->m_lastHeard = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this about once a second while nothing arrives, and on every arrival. Its own
// low-speed limit works on a moving average and would also end a slow but steady transfer; this ends
// only a silent one. Header bytes count as heard too: a server may take its time before the body.
int CurlEasy::OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* easy = static_cast<CurlEasy*>(self);
    if (!easy->m_requestSent)
        return 0;
    long headerBytes = 0;
    curl_easy_getinfo(easy->m_handle, CURLINFO_HEADER_SIZE, &headerBytes);
    const auto now = Clock::now();
    if (dlnow != easy->m_lastBodyBytes || headerBytes != easy->m_lastHeaderBytes) {
        easy->m_lastBodyBytes = dlnow;
        easy->m_lastHeaderBytes = headerBytes;
        easy->m_lastHeard = now;
        return 0;
    }
    if (now - easy->m_lastHeard < easy->m_silenceLimit)
        return 0;
    easy->m_fellSilent = true;
    return 1;
}

} // namespace net
