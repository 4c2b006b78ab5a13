/*
 * Turns a child path into a local one and decides from its text alone, without touching the disk,
 * whether it may be used. The length is checked first, then the local path component by component;
 * Windows builds also turn away names that system treats specially.
 */
#include "extraction/pathrules.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace pckx {

namespace {

// The names Windows keeps for its devices, compared folded to upper case.
constexpr std::array<std::string_view, 6> devicenames = {"CON", "PRN",    "AUX",
                                                         "NUL", "CONIN$", "CONOUT$"};
// COM and LPT take a digit, or a superscript 1, 2 or 3 in UTF-8.
constexpr std::array<std::string_view, 3> superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

#ifdef _WIN32
constexpr bool windowsnames = true;
#else
constexpr bool windowsnames = false;
#endif

std::string asciiupper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  return upper;
}

bool isdevicename(std::string_view component) {
  // Extension and trailing spaces do not count: "con .txt" is cut to "con " and then "con", and
  // matches as CON.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  const std::string name = asciiupper(base);
  if (std::find(devicenames.begin(), devicenames.end(), name) != devicenames.end()) {
    return true;
  }
  if (!name.starts_with("COM") && !name.starts_with("LPT")) {
    return false;
  }
  std::string_view number = std::string_view(name).substr(3);
  // Exactly one digit may follow: "COM1" matches, while "COM" and "COM10" do not.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
         std::find(superscripts.begin(), superscripts.end(), number) != superscripts.end();
}

} // namespace

bool windowshazard(std::string_view component) {
  for (char c : component) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and pass
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos) {
      return true;
    }
  }
  if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
    return true;
  }
  return isdevicename(component);
}

std::string tolocalpath(const std::string& childpath) {
  // The first character is dropped without a look at it: "/a/b" gives "a/b".
  return childpath.empty() ? std::string() : childpath.substr(1);
}

bool isunsafepath(const std::string& localpath) {
  size_t start = 0;
  while (true) {
    size_t end = localpath.find('/', start);
    std::string_view component(localpath.data() + start,
                               (end == std::string::npos ? localpath.size() : end) - start);
    // An empty component covers the empty path, a leading or trailing slash and "a//b". A NUL
    // would end the name early in system calls that take C strings.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string_view::npos ||
        (windowsnames && windowshazard(component))) {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
}

std::optional<tfailure> refusal(const std::string& child, const std::string& local) {
  // Counted in bytes, not characters; a path of exactly maxchildpath still passes.
  if (child.size() > maxchildpath) {
    return tfailure::pathtoolong;
  }
  if (isunsafepath(local)) {
    return tfailure::unsafepath;
  }
  return std::nullopt;
}

} // namespace pckx
