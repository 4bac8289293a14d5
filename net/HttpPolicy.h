// How this program talks HTTP: libcurl's one-time set-up and the options every transfer shares
// (schemes, time limits, proxy, certificate authorities), in one place so that the URL text fetch,
// the package download and the signature fetch cannot drift apart.
#pragma once

#include <chrono>
#include <curl/curl.h>
#include <functional>

namespace net {

// The URL text fetch announces itself with this agent name.
inline constexpr const char* kFetchUserAgent = "Hubrix";
// The updater's package and signature downloads.
inline constexpr const char* kUpdaterUserAgent = "Mozilla/3.0 (compatible; Patchwell Updater)";

// libcurl would wait for ever on a silent server; these are the limits a desktop HTTP stack applies
// by default: a connection that does not stand within 60 s fails, and a transfer that receives
// nothing for 60 s once its request went out ends.
inline constexpr std::chrono::seconds kConnectTimeout{60};
inline constexpr std::chrono::milliseconds kSilenceLimit{60000};

// libcurl's global set-up, done once per process (every handle below does it first). A program may
// call it early from main, while it still has one thread.
void InitialiseHttp();

// An easy handle set up with the shared policy:
// - http and https only, also after a redirect (never a local file or another scheme);
// - connect time-out kConnectTimeout, and the silence limit (kSilenceLimit unless changed);
// - proxies from the usual environment variables (http_proxy, https_proxy, no_proxy, ...), which
//   libcurl reads itself;
// - certificates checked; SSL_CERT_FILE and SSL_CERT_DIR, when set, name the trusted authorities
//   as they do for OpenSSL's own tools (publishers with a private authority rely on them);
// - redirects not followed (callers that follow them say so).
// The handle owns its progress and request-ready callbacks (they keep the silence watch); callers
// set the URL, agent, headers and data callbacks. Not copyable or movable: libcurl keeps a pointer
// to it.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    void SetSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }
    std::chrono::milliseconds SilenceLimit() const { return m_silenceLimit; }

    // Call before each transfer that is run through a multi handle (Perform does it itself): the
    // silence is counted anew from the next request.
    void BeginTransfer();
    // BeginTransfer, then curl_easy_perform.
    CURLcode Perform();
    // BeginTransfer, then the transfer through a multi handle of its own, calling onIdle at least
    // every intervalMs while it waits or runs (a window keeps answering). onIdle returning false ends
    // the transfer with CURLE_ABORTED_BY_CALLBACK.
    CURLcode PerformPumped(const std::function<bool()>& onIdle, int intervalMs);
    // True when the last transfer ended because nothing arrived for the silence limit.
    bool FellSilent() const { return m_fellSilent; }

private:
    using Clock = std::chrono::steady_clock;
    static int OnRequestReady(void* self, char*, char*, int, int);
    static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t);

    CURL* m_handle = nullptr;
    std::chrono::milliseconds m_silenceLimit = kSilenceLimit;
    bool m_requestSent = false; // the silence counts only once a request is out
    bool m_fellSilent = false;
    Clock::time_point m_lastHeard{};
    curl_off_t m_lastBodyBytes = -1;
    long m_lastHeaderBytes = -1;
};

} // namespace net
