/*
 * Turns a digest and a path into one line of a checksum list and back, so that names with newlines
 * or backslashes still fit on one line. A leading backslash marks an escaped name: the writer sets
 * it when escaping changed something, and the parser strips it first and undoes escapes only
 * behind it. The parser tries the plain form by position, then the tagged form, and gives the
 * digest in lower case.
 */
#include "compare/checksums.h"

#include <cctype>

namespace {

// The escaped form of path when it needs one ("\n", "\\", and "\r" when withcr), else path.
std::string escaped(const std::string& path, bool withcr, bool& any) {
  std::string text;
  any = false;
  for (char c : path) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r' && withcr) {
      text += "\\r";
    } else {
      text += c;
      // Skips the mark below, so any stays false when the text equals path.
      continue;
    }
    any = true;
  }
  return text;
}

// Undoes escaped; nothing for a backslash before any other character.
std::optional<std::string> unescaped(const std::string& text) {
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
      continue;
    }
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
    case '\\':
      path += '\\';
      break;
    case 'n':
      path += '\n';
      break;
    case 'r':
      path += '\r';
      break;
    default:
      return std::nullopt;
    }
  }
  return path;
}

bool ishex(const std::string& text) {
  for (char c : text) {
    // The cast keeps bytes above 127 from reaching isxdigit as negative values, for which it is
    // not defined.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// "TAG (path) = HASH".
std::optional<tchecksum> tagged(const std::string& line, size_t hexlength, bool escapes) {
  // The tag ends at the first " (", but the end of the name is counted back from the end of the
  // line, so a path may itself hold " (" or ") = ". The size test keeps that subtraction from
  // wrapping. "MD5 (a) = " with 32 digits has 42 characters: open is 3, close is 6, and the name
  // is the one character at 5.
  size_t open = line.find(" (");
  if (open == std::string::npos || line.size() < hexlength + 5) {
    return std::nullopt;
  }
  size_t close = line.size() - hexlength - 4;
  if (close <= open + 2 || line.compare(close, 4, ") = ") != 0) {
    return std::nullopt;
  }
  std::string hex = line.substr(close + 4);
  std::string name = line.substr(open + 2, close - open - 2);
  std::optional<std::string> path = escapes ? unescaped(name) : name;
  if (!ishex(hex) || !path) {
    return std::nullopt;
  }
  return tchecksum{lower(hex), *path};
}

} // namespace

std::string checksumline(const std::string& hex, const std::string& path) {
  bool any = false;
  std::string name = escaped(path, true, any);
  return (any ? "\\" : "") + hex + "  " + name + "\n";
}

std::string checkedname(const std::string& path) {
  if (path.find('\n') == std::string::npos) {
    return path;
  }
  bool any = false;
  std::string name = escaped(path, false, any);
  return any ? "\\" + name : name;
}

std::optional<tchecksum> parsechecksum(const std::string& line, size_t hexlength) {
  bool escapes = line.starts_with('\\');
  std::string rest = escapes ? line.substr(1) : line;
  // The size test leaves at least one character for the path and keeps both index reads inside the
  // line. Once a line has this shape, a bad escape rejects it and the tagged form is not tried.
  if (rest.size() > hexlength + 2 && ishex(rest.substr(0, hexlength)) && rest[hexlength] == ' ' &&
      (rest[hexlength + 1] == ' ' || rest[hexlength + 1] == '*')) {
    std::optional<std::string> path =
        escapes ? unescaped(rest.substr(hexlength + 2)) : rest.substr(hexlength + 2);
    if (path && !path->empty()) {
      return tchecksum{lower(rest.substr(0, hexlength)), *path};
    }
    return std::nullopt;
  }
  return tagged(rest, hexlength, escapes);
}
