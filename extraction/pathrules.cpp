/*
 * Derives local paths from child paths and judges by their text alone, without looking at the
 * disk, whether an entry may be written.
 */
#include "extraction/pathrules.h"

#include <string_view>

namespace pckx {

std::string tolocalpath(const std::string& childpath) {
  // On an empty string substr(1) would throw.
  return childpath.empty() ? std::string() : childpath.substr(1);
}

bool isunsafepath(const std::string& localpath) {
  size_t start = 0;
  while (true) {
    size_t end = localpath.find('/', start);
    std::string_view component(localpath.data() + start,
                               (end == std::string::npos ? localpath.size() : end) - start);
    // An empty path, "/x", "a//b" and "a/" all give an empty component; for "a/" the last one
    // starts at 2, the size.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos) {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
}

std::optional<tfailure> refusal(const std::string& child, const std::string& local) {
  // 255 bytes pass, 256 do not; a path that fails both tests reports pathtoolong.
  if (child.size() > maxchildpath) {
    return tfailure::pathtoolong;
  }
  if (isunsafepath(local)) {
    return tfailure::unsafepath;
  }
  return std::nullopt;
}

} // namespace pckx
