#include "text/names.h"

#include "platform/codepage.h"
#include "text/Unitutf8.h"

namespace pckx {

bool isutf8name(std::string_view raw, std::u16string* wide) {
  if (!hashighbytes(raw)) {
    if (wide) {
      wide->assign(raw.begin(), raw.end()); // 7-bit text: each byte is the code unit of its value
    }
    return true;
  }
  std::u16string decoded;
  if (utf8decodeinto(raw, decoded) != utf8fault::none) {
    return false;
  }
  if (wide) {
    *wide = std::move(decoded);
  }
  return true;
}

std::u16string widename(std::string_view raw) {
  std::u16string wide;
  if (isutf8name(raw, &wide)) {
    return wide;
  }
  return ansitowide(raw);
}

std::string legacyname(std::string_view raw) {
  return widetoansi(ansitowide(raw));
}

} // namespace pckx
