// The cause of a failed transfer in plain words, for a person reading an error box.
#pragma once

#include <chrono>
#include <curl/curl.h>
#include <string>

namespace net {

// One sentence naming the kind of failure ("The secure (TLS) connection failed", "The connection
// was refused", ...) followed, after ": ", by libcurl's own detail when it has one (the error
// buffer's text, which names the host, port or certificate problem). fellSilent says that the
// transfer was ended by the silence limit `silence`.
std::string DescribeTransferFailure(CURLcode code, const std::string& detail, bool fellSilent,
                                    std::chrono::milliseconds silence);

// The cause for a transfer ended by its overall deadline: "The transfer did not finish within
// <deadline>".
std::string DescribeDeadline(std::chrono::milliseconds deadline);

} // namespace net
