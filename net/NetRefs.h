// The blocking URL text fetch.
#pragma once

#include <chrono>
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
    std::string Text;         // exactly what FetchUrlText returns for the same transfer
    std::string FailureCause; // why the transfer failed, in plain words; empty when the answer
                              // arrived whole (whatever its status, and even when its body is empty)
    long HttpStatus = 0;      // the final answer's status code; 0 when no answer arrived
    bool Failed() const { return !FailureCause.empty(); }
};
TUrlTextResult FetchUrlTextWithCause(const std::string& Url);

namespace netrefs::detail {
// The fetches with another silence limit (tests use short ones).
TUrlTextResult FetchUrlTextWithCause(const std::string& Url, std::chrono::milliseconds silence);
std::string FetchUrlText(const std::string& Url, std::chrono::milliseconds silence);
} // namespace netrefs::detail
