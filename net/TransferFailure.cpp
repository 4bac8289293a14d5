/*
 * Turns a libcurl result into one plain sentence for an error box: KindOf picks a category by
 * CURLcode, and the error buffer's detail, or libcurl's own text for the code, follows after ": ".
 * Silence and deadline endings get their own wording with the span written out by SpanText.
 */
#include "TransferFailure.h"

namespace net {

namespace {

// Several codes share one sentence; any code not listed falls to the generic "The transfer
// failed".
const char* KindOf(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return "The address is not a valid http or https address";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "The proxy's name could not be resolved";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "The server's name could not be resolved";
    case CURLE_COULDNT_CONNECT:
        return "The connection was refused or the server could not be reached";
    case CURLE_OPERATION_TIMEDOUT:
        return "The server did not answer in time";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return "The secure (TLS) connection failed";
    case CURLE_GOT_NOTHING:
        return "The server closed the connection without answering";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return "The connection was broken off";
    case CURLE_PARTIAL_FILE:
        return "The transfer broke off before the whole answer arrived";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return "The server's answer was not understood";
    case CURLE_TOO_MANY_REDIRECTS:
        return "The server redirected too many times";
    case CURLE_OUT_OF_MEMORY:
        return "Out of memory";
    default:
        return "The transfer failed";
    }
}

std::string SpanText(std::chrono::milliseconds span) {
    const auto ms = span.count();
    // Whole seconds read as seconds, anything else as milliseconds: 60000 gives "60 seconds", 1000
    // "1 second", 1500 "1500 ms", and 0 "0 seconds".
    return ms % 1000 != 0 ? std::to_string(ms) + " ms"
           : ms == 1000   ? std::string("1 second")
                          : std::to_string(ms / 1000) + " seconds";
}

} // namespace

std::string DescribeDeadline(std::chrono::milliseconds deadline) {
    return "The transfer did not finish within " + SpanText(deadline);
}

std::string DescribeTransferFailure(CURLcode code, const std::string& detail, bool fellSilent,
                                    std::chrono::milliseconds silence) {
    // Checked first, since a silence ending arrives as an aborted-by-callback code whose own text
    // would not say why.
    if (fellSilent)
        return "The server sent nothing for " + SpanText(silence);
    // An empty error buffer falls back to libcurl's standard text for the code.
    const std::string text = detail.empty() ? curl_easy_strerror(code) : detail;
    return std::string(KindOf(code)) + ": " + text;
}

} // namespace net
