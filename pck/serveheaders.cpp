/*
 * Fills in the response headers in layers. The common set goes on first, with the strictest
 * Content-Security-Policy; for the page's own files that policy is then replaced, while an entry's
 * answer keeps it and gains a Content-Disposition.
 */
#include "pck/serveheaders.h"

#include <cstdio>

using namespace pckx;

namespace {

// RFC 8187's encoding of a file name for Content-Disposition's filename*.
std::string percentencoded(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Works byte by byte: a space becomes "%20", and the two UTF-8 bytes of "é" become "%C3%A9".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

} // namespace

void securityheaders(thttpanswer& answer) {
  answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
  answer.headers.emplace_back("Referrer-Policy", "no-referrer");
  answer.headers.emplace_back("X-Frame-Options", "DENY");
  answer.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
  answer.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
  answer.headers.emplace_back("Cache-Control", "no-store");
  answer.headers.emplace_back("Content-Security-Policy",
                              "default-src 'none'; frame-ancestors 'none'; sandbox");
}

void pageheaders(thttpanswer& answer) {
  // Rewrites the policy in place, because a browser enforces each policy it receives and a second
  // header would leave the strict one blocking the page's scripts. It must run after
  // securityheaders: with no such header present it changes nothing.
  for (auto& [key, value] : answer.headers) {
    if (key == "Content-Security-Policy") {
      value = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "media-src 'self'; connect-src 'self'; base-uri 'none'; form-action 'none'; "
              "frame-ancestors 'none'";
    }
  }
}

void entryheaders(thttpanswer& answer, const std::string& name, bool attachment) {
  answer.headers.emplace_back("Content-Disposition",
                              std::string(attachment ? "attachment" : "inline") +
                                  "; filename*=UTF-8''" + percentencoded(name));
}
