// The blocking URL text fetch.
#pragma once

#include <string>

// Fetches Url with an HTTP(S) GET (agent "Hubrix", never from a cache, proxy from the environment) and
// returns the body whatever the status. The body is taken in consecutive 32768-byte blocks counted
// from its start; within each block the bytes after its first NUL are dropped. Returns the empty text
// when the URL is malformed or the host can't be reached, and what arrived so far when the transfer
// breaks off or stays silent for 60 s. Blocks the calling thread; processes no events.
std::string FetchUrlText(const std::string& Url);
