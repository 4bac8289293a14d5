#include "NetRefs.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

// The body is judged in blocks of this size counted from its first byte, whatever sizes the network
// delivers it in: within a block, everything after the block's first NUL is dropped.
constexpr size_t kBlockSize = 32768;
// A server that connects but stays silent this long ends the transfer (what arrived is kept).
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kSilenceSeconds = 60;

struct BodyFilter {
    std::string text;
    size_t blockUsed = 0;  // bytes of the current block seen so far
    bool afterNul = false; // the current block's NUL has been seen

    void Reset() {
        text.clear();
        blockUsed = 0;
        afterNul = false;
    }

    void Add(const char* data, size_t size) {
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
    static_cast<BodyFilter*>(user)->Add(data, size * count);
    return size * count;
}

// Each response of a redirect chain starts with its status line; only the last response's body is
// the result, so a new status line starts the body afresh.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
        static_cast<BodyFilter*>(user)->Reset();
    return length;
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

std::string FetchUrlText(const std::string& Url) {
    initialiseCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {};
    // Always fetched from the origin, never from a cache on the way.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (!headers)
        return {};
    if (curl_slist_append(headers.get(), "Pragma: no-cache") == nullptr)
        return {};

    BodyFilter body;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Hubrix");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Only web addresses: the text is fetched from a server, never from a local file or another scheme.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kSilenceSeconds);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &body);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // Any outcome keeps what arrived: nothing when the host could not be reached, the received part
    // when the transfer broke off.
    curl_easy_perform(h);
    return std::move(body.text);
}
