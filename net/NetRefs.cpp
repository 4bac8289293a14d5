/*
 * Fetches a URL's body as text through a CurlEasy handle, in a blocking form and a bounded one.
 * Both hand one Transfer to the header and body callbacks: each new status line restarts the body,
 * and the body callback applies the size cap and the block-wise NUL rule. The bounded form runs
 * each hop through PerformPumped and, with RedirectRule set, follows redirects itself through
 * NextRedirect.
 */
#include "NetRefs.h"

#include "HttpPolicy.h"
#include "Redirects.h"
#include "TransferFailure.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The body is judged in blocks of this size counted from its first byte, whatever sizes the network
// delivers it in: within a block, everything after the block's first NUL is dropped.
constexpr size_t kBlockSize = 32768;
// Redirects are followed as a browser's HTTP stack follows them.
constexpr long kMaxRedirects = 20;

// Shared by onHeader and onBody through the HEADERDATA and WRITEDATA pointers, so it must outlive
// the perform call that fills it.
struct Transfer {
    std::string text;
    std::string statusLine;
    size_t blockUsed = 0;  // bytes of the current block seen so far
    bool afterNul = false; // the current block's NUL has been seen
    size_t received = 0;   // body bytes as they came, NULs and what follows them included
    size_t maxBytes = 0;   // 0: no cap
    bool tooLarge = false;

    void ResetBody() {
        text.clear();
        blockUsed = 0;
        afterNul = false;
        received = 0;
    }

    // Each piece stops at the block boundary, so the NUL rule holds however the network splits the
    // data. Example: 20000 bytes with a NUL at offset 100 keep 100 bytes; the next 20000 skip
    // 12768 bytes up to 32768, then the following block's 7232 bytes are appended up to any NUL of
    // their own.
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

// The cap is checked on raw bytes, dropped ones included, before anything is appended; returning a
// count other than length makes libcurl end the transfer with CURLE_WRITE_ERROR.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer->received += length;
    if (transfer->maxBytes != 0 && transfer->received > transfer->maxBytes) {
        transfer->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer->AddBody(data, length);
    return length;
}

// Each response of a redirect chain starts with its status line; only the last response's body is
// the result, so a new status line starts the body afresh.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    const size_t length = size * count;
    // libcurl passes header lines one at a time, so a line starting with "HTTP/" opens a new
    // response; its line end is trimmed off for StatusLine.
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        auto* transfer = static_cast<Transfer*>(user);
        transfer->ResetBody();
        transfer->statusLine.assign(data, length);
        while (!transfer->statusLine.empty() &&
               (transfer->statusLine.back() == '\r' || transfer->statusLine.back() == '\n'))
            transfer->statusLine.pop_back();
    }
    return length;
}

// Frees the header list on every return path; the list must live through the transfer, since
// CURLOPT_HTTPHEADER keeps only its pointer.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

TUrlTextResult netrefs::detail::FetchUrlTextWithCause(const std::string& Url,
                                                      std::chrono::milliseconds silence) {
    TUrlTextResult result;
    net::CurlEasy curl;
    // Always fetched from the origin, never from a cache on the way.
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    // The second append extends the same list, so only its null return matters; an unusable handle
    // or a failed append is reported as out of memory before any transfer.
    if (!curl || !headers || curl_slist_append(headers.get(), "Pragma: no-cache") == nullptr) {
        result.FailureCause = "Out of memory";
        return result;
    }
    curl.SetSilenceLimit(silence);
    Transfer transfer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, net::kFetchUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    // Any outcome keeps what arrived: nothing when the host could not be reached, the received part
    // when the transfer broke off or fell silent.
    const CURLcode code = curl.Perform();
    // Stays 0 when no answer arrived; a 404 that arrived whole gives status 404 and an empty
    // FailureCause.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.HttpStatus);
    if (code != CURLE_OK)
        result.FailureCause = net::DescribeTransferFailure(code, errorBuffer, curl.FellSilent(), silence);
    result.Text = std::move(transfer.text);
    return result;
}

// Same callbacks and handle policy, but driven through PerformPumped so the idle lambda runs every
// IdleIntervalMs; the silence limit is the handle's default.
TUrlTextResult FetchUrlTextWithCause(const std::string& Url, const TUrlTextBounds& bounds) {
    TUrlTextResult result;
    net::CurlEasy curl;
    std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    if (!curl || !headers || curl_slist_append(headers.get(), "Pragma: no-cache") == nullptr) {
        result.FailureCause = "Out of memory";
        return result;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    bool pastDeadline = false;
    // Returning false makes PerformPumped end the transfer with CURLE_ABORTED_BY_CALLBACK. The
    // deadline counts from before the first hop, so it bounds the whole chain, and it is checked
    // before the caller's OnIdle.
    const auto onIdle = [&] {
        if (bounds.Deadline.count() > 0 && Clock::now() - start >= bounds.Deadline) {
            pastDeadline = true;
            return false;
        }
        if (bounds.OnIdle && !bounds.OnIdle()) {
            result.Cancelled = true;
            return false;
        }
        return true;
    };
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_USERAGENT, net::kFetchUserAgent);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // With the rule, following stays off as CurlEasy set it, so each redirect comes back as an
    // answer and the loop decides whether to take it.
    if (!bounds.RedirectRule) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    std::string url = Url;
    Transfer transfer;
    for (int followed = 0;; ++followed) {
        // A fresh Transfer per hop: the size cap counts each answer alone, and a redirect's body
        // never reaches the result.
        transfer = Transfer{};
        transfer.maxBytes = bounds.MaxBytes;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        errorBuffer[0] = '\0';
        const CURLcode code = curl.PerformPumped(onIdle, bounds.IdleIntervalMs);
        result.HttpStatus = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.HttpStatus);
        result.StatusLine = transfer.statusLine;
        // Cancel, deadline and size go before the CURLcode, since each also ends the transfer with
        // an error code whose generic text would hide the reason.
        if (result.Cancelled)
            return result;
        if (pastDeadline) {
            result.PastDeadline = true;
            result.FailureCause = net::DescribeDeadline(bounds.Deadline);
            return result;
        }
        if (transfer.tooLarge) {
            result.TooLarge = true;
            result.FailureCause = "The answer holds more than " + std::to_string(bounds.MaxBytes) + " bytes";
            return result;
        }
        // A redirect whose body broke off (CURLE_PARTIAL_FILE) is still taken, since only its
        // target matters; followed counts the hops already taken.
        if (bounds.RedirectRule && (code == CURLE_OK || code == CURLE_PARTIAL_FILE) &&
            net::IsRedirectStatus(result.HttpStatus)) {
            const char* target = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
            net::RedirectHop hop = net::NextRedirect(url, target, followed);
            if (hop.Url.empty()) {
                result.FailureCause = hop.Refusal;
                return result;
            }
            url = std::move(hop.Url);
            continue;
        }
        // The final answer: any body is kept, and a cause is set only for a failed transfer code.
        if (code != CURLE_OK)
            result.FailureCause =
                net::DescribeTransferFailure(code, errorBuffer, curl.FellSilent(), curl.SilenceLimit());
        result.Text = std::move(transfer.text);
        return result;
    }
}

std::string netrefs::detail::FetchUrlText(const std::string& Url, std::chrono::milliseconds silence) {
    return FetchUrlTextWithCause(Url, silence).Text;
}

TUrlTextResult FetchUrlTextWithCause(const std::string& Url) {
    return netrefs::detail::FetchUrlTextWithCause(Url, net::kSilenceLimit);
}

std::string FetchUrlText(const std::string& Url) {
    return netrefs::detail::FetchUrlText(Url, net::kSilenceLimit);
}
