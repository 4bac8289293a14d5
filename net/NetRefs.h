// The URL text fetch: the blocking one, and a bounded form for callers that keep a window alive.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Fetches Url with an HTTP(S) GET (agent "Hubrix", never from a cache, proxy from the environment) and
// returns the body whatever the status. The body is taken in consecutive 32768-byte blocks counted
// from its start; within each block the bytes after its first NUL are dropped. Returns the empty text
// when the URL is malformed or the host can't be reached (connect time-out 60 s), and what arrived so
// far when the transfer breaks off or receives nothing for 60 s. Blocks the calling thread; processes
// no events.
std::string FetchUrlText(const std::string& Url);

// The same fetch, telling a failed transfer apart from an empty body.
struct TUrlTextResult {
    std::string Text;          // exactly what FetchUrlText returns for the same transfer
    std::string FailureCause;  // why the transfer failed, in plain words; empty when the answer
                               // arrived whole (whatever its status, and even when its body is empty)
    long HttpStatus = 0;       // the final answer's status code; 0 when no answer arrived
    std::string StatusLine;    // the final answer's status line ("HTTP/1.1 404 Not Found"), no line end
    bool TooLarge = false;     // with bounds: the body passed MaxBytes (FailureCause says so too)
    bool Cancelled = false;    // with bounds: OnIdle ended the fetch
    bool PastDeadline = false; // with bounds: the deadline ended the fetch (FailureCause says so too)
    bool Failed() const { return !FailureCause.empty(); }
};
TUrlTextResult FetchUrlTextWithCause(const std::string& Url);

// Bounds for a text fetch whose caller keeps a window alive and cannot trust the server (an
// updater's descriptor). The fetch is FetchUrlTextWithCause's, with these changes:
struct TUrlTextBounds {
    // A body of more bytes than this ends the fetch (TUrlTextResult::TooLarge); 0: no cap.
    size_t MaxBytes = 0;
    // The whole fetch, redirects included, ends after this long (the cause says so); 0: none.
    std::chrono::milliseconds Deadline{0};
    // Redirects follow the rule of net/Redirects.h (at most five, never from https to http; a refused
    // one fails with its reason) instead of a browser's twenty of any kind.
    bool RedirectRule = true;
    // Called at least every IdleIntervalMs while the fetch waits or runs; false ends it
    // (TUrlTextResult::Cancelled). Unset: the fetch blocks as the plain one does.
    std::function<bool()> OnIdle;
    int IdleIntervalMs = 50;
};
TUrlTextResult FetchUrlTextWithCause(const std::string& Url, const TUrlTextBounds& bounds);

namespace netrefs::detail {
// The fetches with another silence limit (tests use short ones).
TUrlTextResult FetchUrlTextWithCause(const std::string& Url, std::chrono::milliseconds silence);
std::string FetchUrlText(const std::string& Url, std::chrono::milliseconds silence);
} // namespace netrefs::detail
