/*
 * Switches the calling thread to a C.UTF-8 character type and back; where newlocale fails, state_
 * stays null and neither step happens.
 */
#include "platform/utf8locale.h"

#include <locale.h>

namespace pckx {

struct tutf8locale::tstate {
  locale_t utf8 = nullptr;
  locale_t before = nullptr;
};

tutf8locale::tutf8locale() {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8) {
    state_ = std::make_unique<tstate>();
    state_->utf8 = utf8;
    state_->before = uselocale(utf8);
  }
}

tutf8locale::~tutf8locale() {
  if (state_) {
    // The thread must leave the locale before it is freed.
    uselocale(state_->before);
    freelocale(state_->utf8);
  }
}

} // namespace pckx
