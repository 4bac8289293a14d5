// The rule for redirects that a transfer follows by the caller's choice: at most kMaxRedirects
// hops, http or https only, and never from https to http (the content would lose its protection on
// the way). Callers that do not opt in treat a redirect like any other non-2xx answer.
#pragma once

#include <string>

namespace net {

inline constexpr int kMaxRedirects = 5;

// 301, 302, 303, 307 and 308: the answers that name a new address to GET.
bool IsRedirectStatus(long code);

struct RedirectHop {
    std::string Url;     // the address to GET next (empty when refused)
    std::string Refusal; // why the hop is not taken, in plain words (empty when it is)
};

// The next hop after `from` answered with a redirect to `target` (the Location header's value,
// relative to `from` or absolute; null or empty when the answer named none), `followed` hops having
// been taken before.
RedirectHop NextRedirect(const std::string& from, const char* target, int followed);

} // namespace net
