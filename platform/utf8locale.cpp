/*
 * Switches the calling thread to a UTF-8 character type and, on destruction, restores the former
 * locale before freeing its own; when newlocale fails, both steps are skipped.
 */
#include "platform/utf8locale.h"

namespace pckx {

tutf8locale::tutf8locale() {
  utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8_) {
    before_ = uselocale(utf8_);
  }
}

tutf8locale::~tutf8locale() {
  if (utf8_) {
    uselocale(before_);
    freelocale(utf8_);
  }
}

} // namespace pckx
