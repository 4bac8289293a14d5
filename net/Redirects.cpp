/*
 * Decides whether a redirect may be followed: the target is resolved against the current address
 * with libcurl's URL parser, then the count, the scheme and a downgrade from https are checked in
 * turn.
 */
#include "Redirects.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>

namespace net {

namespace {

// The URL's scheme in lower case, or "" when it does not parse.
std::string SchemeOf(const std::string& url) {
    std::string scheme;
    if (CURLU* u = curl_url()) {
        char* text = nullptr;
        if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_SCHEME, &text, 0) == CURLUE_OK && text)
            scheme = text;
        curl_free(text);
        curl_url_cleanup(u);
    }
    // Lower-cased so the comparisons with "http" and "https" ignore case; a URL that does not
    // parse, or whose scheme libcurl does not support, gives "".
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

// `target` resolved against `base`, as a browser resolves a Location; "" when it does not parse.
std::string Resolve(const std::string& base, const char* target) {
    std::string resolved;
    if (CURLU* u = curl_url()) {
        char* text = nullptr;
        // CURLU_NON_SUPPORT_SCHEME lets a target such as a file address still resolve, so the
        // refusal can name it; setting the second URL on the same handle resolves a relative one
        // against base.
        if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, target, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
            resolved = text;
        curl_free(text);
        curl_url_cleanup(u);
    }
    return resolved;
}

} // namespace

bool IsRedirectStatus(long code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

RedirectHop NextRedirect(const std::string& from, const char* target, int followed) {
    if (!target || !*target)
        return {{}, "The redirect names no new address"};
    // Checked before resolving: with followed at 5 the hop is refused, so at most five hops are
    // taken (followed 0 to 4).
    if (followed >= kMaxRedirects)
        return {{}, "More than " + std::to_string(kMaxRedirects) + " redirects"};
    const std::string url = Resolve(from, target);
    const std::string next = SchemeOf(url);
    if (next != "http" && next != "https")
        return {{}, "Redirect to a non-web address refused: " + (url.empty() ? std::string(target) : url)};
    if (SchemeOf(from) == "https" && next == "http")
        return {{}, "Redirect from https to http refused: " + url};
    return {url, {}};
}

} // namespace net
