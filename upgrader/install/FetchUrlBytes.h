// A binary-safe URL fetch for small files such as a package's signature.
#pragma once

#include "ByteRangesBody.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// How a server answered a range request.
enum class TRangeAnswer { Partial, Whole, OneRangeOnly, Failed };

// GETs bytes first..last (inclusive) of Url with "Range: bytes=first-last" and appends the body to
// the file Fd. Partial: a complete 206 answer for exactly that range of a file of `total` bytes
// (Content-Range "bytes first-last/total"), written whole. Whole: the server answered 200 with the whole file
// (it ignores ranges); nothing is written and the transfer stops at once. Failed: anything else (other
// status, network error, a cut or longer body, onBytes returning false). Redirects are followed as
// TRedirects::Follow does. onBytes hears the body bytes written so far by this request.
TRangeAnswer FetchUrlRange(const std::string& Url, uint64_t first, uint64_t last, uint64_t total, int Fd,
                           const std::function<bool(uint64_t written)>& onBytes);

// GETs several ranges of Url in one request ("Range: bytes=a-b,c-d,…"; ascending and apart) and
// appends their bytes, in order, to Fd. Partial: a complete 206 multipart/byteranges answer whose
// parts are exactly those ranges of a file of `total` bytes. Whole: a 200 answer; OneRangeOnly: a 206
// with a single range (the server does not answer several at once): for both nothing is written and
// the transfer stops at once. Failed: anything else, after which Fd may hold part of the bytes.
// Redirects and onBytes as for FetchUrlRange.
TRangeAnswer FetchUrlRanges(const std::string& Url, const std::vector<TByteRange>& ranges, uint64_t total,
                            int Fd, const std::function<bool(uint64_t written)>& onBytes);
