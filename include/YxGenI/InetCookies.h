// The HTTP client's cookie jar: Set-Cookie headers of responses stored into a
// property storage, and the Cookie header of a request built from it. The
// jar is any object that is both a property storage and a script-visible
// object (a property bag is one); its tree:
//   domain key ("host" for a host-only cookie, "*.domain" for a domain cookie)
//     path key ("/" + path without its outer slashes)
//       cookie name
//         "v" UTF-8 value, "e" expiry in Unix seconds (signed 64-bit, only
//         when the response gave one), "s" true (only for a secure cookie)
//
// Responses come from any server: a cookie whose Domain the request host does
// not belong to is skipped, so that no server plants cookies for another
// site; hosts and domain keys compare without ASCII case.
#pragma once

#include "YxGenI/Str.h"

// Stores every Set-Cookie header of the raw response headers (status line
// first, lines separated by CR LF) for a request to host and path, at now
// (Unix seconds). A Max-Age of 0 or less, or an Expires in the past, removes
// the cookie. YX_S_NO_JAR without a jar, or the first failure (cookies stored
// before it stay).
HRESULT YxInetCookiesStore(IUnknown* jar, const YxStrPieceA& rawHeaders, const char* host, const char* path,
                           int64_t now);

// Sets out to the "name=value" pairs, joined by "; ", of the cookies that
// apply to a request (secure or plain) to host and path at now: expired ones
// are left out. Empty when none apply. YX_S_NO_JAR (out untouched) without a
// jar; on a failure out holds what was built before it.
HRESULT YxInetCookiesGetHeader(IUnknown* jar, YxStrA& out, bool secure, const char* host, const char* path,
                               int64_t now);
