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

namespace netrefs::detail {
// FetchUrlText with another silence limit (tests use short ones).
std::string FetchUrlText(const std::string& Url, std::chrono::milliseconds silence);
} // namespace netrefs::detail
