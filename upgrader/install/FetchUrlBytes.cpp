#include "FetchUrlBytes.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace {

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kSilenceSeconds = 60;

struct Body {
    std::string bytes;
    size_t max = 0;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t length = size * count;
    if (body->bytes.size() + length > body->max) {
        body->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    body->bytes.append(data, length);
    return length;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

} // namespace

std::optional<std::string> FetchUrlBytes(const std::string& Url, size_t maxBytes) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return std::nullopt;
    Body body;
    body.max = maxBytes;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Patchwell Updater)");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kSilenceSeconds);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    // A body shorter than its announced length is an error here (unlike the package download): a
    // cut signature must not be taken for a whole one.
    if (curl_easy_perform(h) != CURLE_OK || body.tooLarge)
        return std::nullopt;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return std::nullopt;
    return std::move(body.bytes);
}
