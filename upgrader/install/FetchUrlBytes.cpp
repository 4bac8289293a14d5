/*
 * Fetches over HTTP with libcurl. FetchUrlBytes reads a whole small body into memory, while
 * FetchUrlRange and FetchUrlRanges write one or several byte ranges of a file straight to a
 * descriptor. Redirects are followed by hand, one Perform per hop, with net::NextRedirect choosing
 * each next address. The range fetches share PerformRangeRequest, which sets the range and
 * callbacks once and, before every try, ties a fresh body object to both callbacks so they judge
 * only the final answer. On the first chunk the body callbacks decide whether the answer is the
 * whole file, the exact range(s) or unusable, and return 0 to stop the transfer when they will not
 * keep it.
 */
#include "FetchUrlBytes.h"

#include "HttpPolicy.h"
#include "PosixIo.h"
#include "Redirects.h"

#include <optional>
#include <string_view>
#include <strings.h>

namespace {

struct Body {
    std::string bytes;
    size_t max = 0;
    bool tooLarge = false;
};

// Returning fewer bytes than were given makes libcurl end the transfer with a write error. A body
// of exactly max bytes is still accepted.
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
    // Each pass makes one request. `followed` counts the hops made so far and goes to
    // NextRedirect, which returns an empty address when the redirect is refused.
    for (int followed = 0;; ++followed) {
        // A new Body on each hop means bytes of a redirect's own answer never count toward the
        // final body or its limit.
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

namespace {

struct RangeBody {
    CURL* curl = nullptr;
    int fd = -1;
    uint64_t first = 0, last = 0, total = 0;
    uint64_t written = 0;
    bool started = false, whole = false, failed = false;
    std::string contentRange;
    const std::function<bool(uint64_t)>* onBytes = nullptr;
};

// Keeps the value of the final answer's Content-Range header, trimmed of blanks and the line
// ending, for onRangeBody to compare exactly.
size_t onRangeHeader(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<RangeBody*>(user);
    const std::string line(data, size * count);
    // A new answer (after a redirect) starts with its status line.
    if (line.rfind("HTTP/", 0) == 0)
        body->contentRange.clear();
    if (line.size() > 14 && strncasecmp(line.c_str(), "content-range:", 14) == 0) {
        body->contentRange = line.substr(14);
        const size_t a = body->contentRange.find_first_not_of(" \t");
        const size_t b = body->contentRange.find_last_not_of(" \t\r\n");
        body->contentRange = a == std::string::npos ? std::string() : body->contentRange.substr(a, b - a + 1);
    }
    return size * count;
}

size_t onRangeBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<RangeBody*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(body->curl, CURLINFO_RESPONSE_CODE, &status);
    if (net::IsRedirectStatus(status))
        return length; // the redirect's own body: only its address matters
    // The first chunk decides. A 200 means the server sent the whole file instead of the range, so
    // nothing is written, whole is set and the transfer stops for the caller to handle. Otherwise
    // only a 206 whose Content-Range is, for example, "bytes 100-199/5000" for first 100, last 199
    // and total 5000 is accepted.
    if (!body->started) {
        body->started = true;
        if (status == 200) {
            body->whole = true;
            return 0;
        }
        const std::string expected = "bytes " + std::to_string(body->first) + "-" +
                                     std::to_string(body->last) + "/" + std::to_string(body->total);
        if (status != 206 || body->contentRange != expected) {
            body->failed = true;
            return 0;
        }
    }
    // More bytes than the range holds (100 in the example above), or a failed write, marks the
    // fetch failed and stops it.
    if (body->written + length > body->last - body->first + 1 || !posixio::writeAll(body->fd, data, length)) {
        body->failed = true;
        return 0;
    }
    body->written += length;
    // onBytes gets the running count of bytes written. An empty function is skipped, and a false
    // answer stops the transfer as a failure.
    if (*body->onBytes && !(*body->onBytes)(body->written)) {
        body->failed = true;
        return 0;
    }
    return length;
}

// GETs url on h, following redirects by the package's rule; `fresh` runs before every try so the
// callbacks gather only the last answer. The final answer's status, or 0 when a redirect is refused.
long PerformFollowingRedirects(net::CurlEasy& curl, std::string url, const std::function<void()>& fresh,
                               CURLcode& code) {
    CURL* h = curl.get();
    // `fresh` runs first on every hop so nothing gathered from an earlier answer survives. A final
    // status of 0 means a redirect was refused, and the range callers then see a non-206 status.
    for (int followed = 0;; ++followed) {
        fresh();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        code = curl.Perform();
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (!net::IsRedirectStatus(status))
            return status;
        const char* target = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
        net::RedirectHop hop = net::NextRedirect(url, target, followed);
        if (hop.Url.empty())
            return 0;
        url = std::move(hop.Url);
    }
}

// GETs Url asking for `range` (libcurl's form, "A-B" or "A-B,C-D"); before every try `fresh` readies
// the body that onHeader and onBody fill, and returns it. Status and code as for the redirects above.
long PerformRangeRequest(net::CurlEasy& curl, const std::string& Url, const std::string& range,
                         curl_write_callback onHeader, curl_write_callback onBody,
                         const std::function<void*()>& fresh, CURLcode& code) {
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_USERAGENT, net::kUpdaterUserAgent);
    // Options set here stay on the handle for every redirect hop; only the callback data is
    // renewed on each try.
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    return PerformFollowingRedirects(
        curl, Url,
        [&] {
            // Both callbacks get the same object, the one `fresh` just returned.
            void* body = fresh();
            curl_easy_setopt(h, CURLOPT_HEADERDATA, body);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
        },
        code);
}

struct RangesBody {
    CURL* curl = nullptr;
    int fd = -1;
    const std::vector<TByteRange>* ranges = nullptr;
    uint64_t total = 0, written = 0;
    bool started = false, whole = false, single = false, failed = false;
    std::string contentType;
    std::optional<TByteRangesBody> parts;
    const std::function<bool(uint64_t)>* onBytes = nullptr;
};

size_t onRangesHeader(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<RangesBody*>(user);
    const std::string_view line(data, size * count);
    // A status line starts a new answer's headers, so the type of an earlier answer is dropped.
    // The value is kept untrimmed because ByteRangesBoundary trims it itself.
    if (line.rfind("HTTP/", 0) == 0)
        body->contentType.clear();
    if (line.size() > 13 && strncasecmp(line.data(), "content-type:", 13) == 0)
        body->contentType = line.substr(13);
    return size * count;
}

size_t onRangesBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<RangesBody*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(body->curl, CURLINFO_RESPONSE_CODE, &status);
    if (net::IsRedirectStatus(status))
        return length;
    // The first chunk sorts the answer. 200 sets whole, a 206 without a multipart boundary sets
    // single (the server sent one range only), and anything else sets failed. In every one of
    // these cases nothing is written and the transfer stops.
    if (!body->started) {
        body->started = true;
        const std::optional<std::string> boundary = ByteRangesBoundary(body->contentType);
        body->whole = status == 200;
        body->single = status == 206 && !boundary;
        if (status != 206 || !boundary) {
            body->failed = !body->whole && !body->single;
            return 0; // nothing of such an answer is kept
        }
        // The parts reader hands each range's data to the sink, which writes it through fd in the
        // order asked for. written counts the bytes of all ranges together for onBytes.
        body->parts.emplace(*boundary, *body->ranges, body->total, [body](const char* bytes, size_t n) {
            if (!posixio::writeAll(body->fd, bytes, n))
                return false;
            body->written += n;
            return !*body->onBytes || (*body->onBytes)(body->written);
        });
    }
    if (!body->parts->Feed(data, length)) {
        body->failed = true;
        return 0;
    }
    return length;
}

} // namespace

TRangeAnswer FetchUrlRanges(const std::string& Url, const std::vector<TByteRange>& ranges, uint64_t total,
                            int Fd, const std::function<bool(uint64_t written)>& onBytes) {
    net::CurlEasy curl;
    if (!curl || ranges.empty())
        return TRangeAnswer::Failed;
    CURL* h = curl.get();
    std::string range;
    // Builds libcurl's range list; for example, {0,99} and {500,599} become "0-99,500-599".
    for (const TByteRange& r : ranges) {
        if (!range.empty())
            range += ',';
        range += std::to_string(r.First);
        range += '-';
        range += std::to_string(r.Last);
    }
    RangesBody body;
    CURLcode code = CURLE_OK;
    const long status = PerformRangeRequest(
        curl, Url, range, onRangesHeader, onRangesBody,
        [&]() -> void* {
            // Assigning a new body also drops the parts reader of an earlier hop. body lives until
            // this function returns, so the pointer captured by the sink stays valid for the whole
            // transfer.
            body = RangesBody();
            body.curl = h;
            body.fd = Fd;
            body.ranges = &ranges;
            body.total = total;
            body.onBytes = &onBytes;
            return &body;
        },
        code);
    // whole and single are checked before the error code because those transfers were stopped on
    // purpose by returning 0, which libcurl reports as a write error.
    if (body.whole)
        return TRangeAnswer::Whole;
    if (body.single)
        return TRangeAnswer::OneRangeOnly;
    // Partial also needs the parts reader to have seen every range and the closing boundary.
    if (code != CURLE_OK || body.failed || status != 206 || !body.parts || !body.parts->Complete())
        return TRangeAnswer::Failed;
    return TRangeAnswer::Partial;
}

TRangeAnswer FetchUrlRange(const std::string& Url, uint64_t first, uint64_t last, uint64_t total, int Fd,
                           const std::function<bool(uint64_t written)>& onBytes) {
    net::CurlEasy curl;
    if (!curl)
        return TRangeAnswer::Failed;
    CURL* h = curl.get();
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    RangeBody body;
    CURLcode code = CURLE_OK;
    const long status = PerformRangeRequest(
        curl, Url, range, onRangeHeader, onRangeBody,
        [&]() -> void* {
            body = RangeBody();
            body.curl = h;
            body.fd = Fd;
            body.first = first;
            body.last = last;
            body.total = total;
            body.onBytes = &onBytes;
            return &body;
        },
        code);
    // As in FetchUrlRanges, whole is checked first because its transfer was stopped on purpose and
    // carries a write error.
    if (body.whole)
        return TRangeAnswer::Whole;
    // The answer counts as Partial only when it was a 206 and exactly last - first + 1 bytes were
    // written, for example 100 bytes for the range 100-199.
    if (code != CURLE_OK || body.failed || status != 206 || body.written != last - first + 1)
        return TRangeAnswer::Failed;
    return TRangeAnswer::Partial;
}
