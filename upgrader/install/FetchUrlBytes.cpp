#include "FetchUrlBytes.h"

#include "HttpPolicy.h"
#include "Redirects.h"

namespace {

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

} // namespace

std::optional<std::string> FetchUrlBytes(const std::string& Url, size_t maxBytes, TRedirects redirects) {
    net::CurlEasy curl;
    if (!curl)
        return std::nullopt;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_USERAGENT, net::kUpdaterUserAgent);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    std::string url = Url;
    for (int followed = 0;; ++followed) {
        Body body;
        body.max = maxBytes;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        const CURLcode code = curl.Perform();
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (redirects == TRedirects::Follow && net::IsRedirectStatus(status)) {
            // The redirect's own body may have been too large or cut: only its address matters.
            const char* target = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
            net::RedirectHop hop = net::NextRedirect(url, target, followed);
            if (hop.Url.empty())
                return std::nullopt;
            url = std::move(hop.Url);
            continue;
        }
        // A body shorter than its announced length is an error here (unlike the package download):
        // a cut signature must not be taken for a whole one.
        if (code != CURLE_OK || body.tooLarge || status < 200 || status > 299)
            return std::nullopt;
        return std::move(body.bytes);
    }
}
