// A binary-safe URL fetch for small files such as a package's signature.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// GETs Url (http or https; certificates checked, proxy from the usual environment variables,
// redirects not followed, connect time-out 60 s, a transfer silent for 60 s ends) and returns the
// body byte for byte, NULs included, but only for a complete 2xx answer of at most maxBytes.
// Anything else (other status, network error, cut transfer, too large) gives nullopt.
std::optional<std::string> FetchUrlBytes(const std::string& Url, size_t maxBytes = 1 << 20);
