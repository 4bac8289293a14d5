#include "NetRefs.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// The body is judged in blocks of this size counted from its first byte, whatever sizes the network
// delivers it in: within a block, everything after the block's first NUL is dropped.
constexpr size_t kBlockSize = 32768;
// Without limits libcurl would wait for ever on a silent server; these are the limits a desktop
// HTTP stack applies by default.
constexpr long kConnectTimeoutSeconds = 60;
constexpr std::chrono::milliseconds kSilence{60000};

struct Transfer {
    std::string text;
    size_t blockUsed = 0;  // bytes of the current block seen so far
    bool afterNul = false; // the current block's NUL has been seen
    std::chrono::milliseconds silence{};
    Clock::time_point lastHeard; // last time anything arrived (or the request went out)

    void ResetBody() {
        text.clear();
        blockUsed = 0;
        afterNul = false;
    }

    void AddBody(const char* data, size_t size) {
        while (size > 0) {
            const size_t piece = std::min(size, kBlockSize - blockUsed);
            if (!afterNul) {
                const void* nul = std::memchr(data, '\0', piece);
                const size_t keep = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : piece;
                text.append(data, keep);
                afterNul = nul != nullptr;
            }
            data += piece;
            size -= piece;
            blockUsed += piece;
            if (blockUsed == kBlockSize) {
                blockUsed = 0;
                afterNul = false;
            }
        }
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->lastHeard = Clock::now();
    t->AddBody(data, size * count);
    return size * count;
}

// Each response of a redirect chain starts with its status line; only the last response's body is
// the result, so a new status line starts the body afresh.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->lastHeard = Clock::now();
    const size_t length = size * count;
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
        t->ResetBody();
    return length;
}

// Called once the connection stands, just before each request goes out: the silence is counted from
// there (the connect phase has its own limit).
int onRequestReady(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->lastHeard = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl calls this about once a second even while nothing arrives. Its own low-speed limit works
// on a moving average and would also end a slow but steady transfer; this ends only a silent one.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return Clock::now() - t->lastHeard >= t->silence ? 1 : 0;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

std::string netrefs::detail::FetchUrlText(const std::string& Url, std::chrono::milliseconds silence) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {};
    // Always fetched from the origin, never from a cache on the way.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (!headers || curl_slist_append(headers.get(), "Pragma: no-cache") == nullptr)
        return {};

    Transfer transfer;
    transfer.silence = silence;
    transfer.lastHeard = Clock::now();
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Hubrix");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Only web addresses: the text comes from a server, never from a local file or another scheme.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // Any outcome keeps what arrived: nothing when the host could not be reached, the received part
    // when the transfer broke off or fell silent.
    curl_easy_perform(h);
    return std::move(transfer.text);
}

std::string FetchUrlText(const std::string& Url) {
    return netrefs::detail::FetchUrlText(Url, kSilence);
}
