/*
 * Turns paths, byte counts and durations into text for display. Paths are handled byte by byte:
 * the harmless start is copied in one piece, and from the first suspicious byte on each one is
 * either escaped or copied as it is. The number functions format into a fixed local buffer and
 * return a string made from it.
 */
#include "extraction/shown.h"

#include <array>
#include <cstdio>

namespace {

constexpr char hexdigits[] = "0123456789abcdef";

void appendcontrol(std::string& out, unsigned char byte) {
  static constexpr char named[] = "abtnvfr"; // "\a" to "\r" are the bytes 7 to 13
  out += '\\';
  if (byte >= 7 && byte <= 13) {
    // Byte 10 takes named[3], 'n', so a line feed shows as "\n".
    out += named[byte - 7];
    return;
  }
  out += 'x';
  // The high half comes first: byte 0x1B gives "\x1b".
  out += hexdigits[byte >> 4];
  out += hexdigits[byte & 15];
}

// Whether byte may need escaping: a control character, a backslash, or the first byte of the
// C1 controls' encoding.
bool mayescape(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F || byte == '\\' || byte == 0xC2;
}

} // namespace

std::string shownpath(std::string_view path) {
  std::string out;
  appendshownpath(out, path);
  return out;
}

void appendshownpath(std::string& out, std::string_view path) {
  // A path with nothing to escape is finished after this scan and one append.
  size_t plain = 0;
  while (plain < path.size() && !mayescape(static_cast<unsigned char>(path[plain]))) {
    ++plain;
  }
  out.append(path.substr(0, plain));
  for (size_t i = plain; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7F) {
      appendcontrol(out, byte);
    } else if (byte == 0xC2 && i + 1 < path.size() &&
               static_cast<unsigned char>(path[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(path[i + 1]) >= 0x80) {
      // U+0080 to U+009F, encoded as C2 80 to C2 9F
      auto code = static_cast<unsigned char>(path[++i]);
      out += "\\u00";
      out += hexdigits[code >> 4];
      out += hexdigits[code & 15];
    } else {
      // Also takes a C2 that begins a printable character, such as C2 A9; its second byte follows
      // on the next turn.
      out += path[i];
    }
  }
}

std::string shownbytes(int64_t bytes) {
  static constexpr std::array<const char*, 5> units = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) {
    return std::to_string(bytes) + " B";
  }
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger values just grow in PiB. 12582912 bytes start as 12288 KiB
  // and end as "12.0 MiB".
  while (value >= 1024 && unit + 1 < units.size()) {
    value /= 1024;
    ++unit;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %s", value, units[unit]);
  return text.data();
}

std::string shownduration(int64_t seconds) {
  std::array<char, 32> text{};
  // 3723 seconds give 1, 62 % 60 = 2 and 3, so "1:02:03". Below an hour the minutes need no
  // remainder.
  if (seconds >= 3600) {
    std::snprintf(text.data(), text.size(), "%lld:%02lld:%02lld",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text.data(), text.size(), "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text.data();
}
