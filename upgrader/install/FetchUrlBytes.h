// A binary-safe URL fetch for small files such as a package's signature.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Whether the fetch follows redirect answers (up to five, never from https to http) or takes them
// for failures like any other non-2xx answer.
enum class TRedirects { Refuse, Follow };

// GETs Url with the shared HTTP policy (http or https; certificates checked, SSL_CERT_FILE and
// SSL_CERT_DIR honoured, proxy from the usual environment variables, connect time-out 60 s, a
// transfer silent for 60 s ends) and returns the body byte for byte, NULs included, but only for a
// complete 2xx answer of at most maxBytes. Anything else (other status, network error, cut
// transfer, too large, a redirect not followed or refused) gives nullopt.
std::optional<std::string> FetchUrlBytes(const std::string& Url, size_t maxBytes = 1 << 20,
                                         TRedirects redirects = TRedirects::Refuse);
