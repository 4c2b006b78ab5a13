// Lookup and listing step by step: linear searches of the table in table order, exact then
// folded, and the listing's walk forward from the directory found. The tests hold the engine's
// indexed lookups to these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "platform/codepage.h"

using namespace pckx;

namespace reference {

using ttable = tentrytable;

inline std::string folded(const std::u16string& text) {
  return asciilower(widetoansi(text));
}

// The first entry whose folded name equals folded text, or -1.
inline int32_t firstfolded(const ttable& entries, const std::string& text) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] && folded(entries[i]->name) == text) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

inline int32_t findentry(const ttable& entries, const std::u16string& path) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] && entries[i]->name == path) {
      return static_cast<int32_t>(i);
    }
  }
  return firstfolded(entries, folded(path));
}

inline bool isroot(const std::u16string& path) {
  std::string narrow = widetoansi(path);
  return narrow.empty() || narrow == "/";
}

// The entry that stat describes: -1 for none, -2 for the root.
inline int32_t statentry(const ttable& entries, const std::u16string& path) {
  return isroot(path) ? -2 : firstfolded(entries, folded(path));
}

// What the members of a directory stored as name begin with: its 8-bit form and "/", or, from
// 255 bytes on, its first 255 bytes without a character cut in two.
inline std::u16string listprefix(const std::u16string& name) {
  std::string text = widetoansi(name);
  if (text.size() < 255) {
    text += '/';
  } else {
    size_t cut = 255;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    text.resize(cut);
  }
  return ansitowide(text);
}

// The table indexes of the members that a listing of path returns, in order.
inline std::vector<int32_t> listing(const ttable& entries, const std::u16string& path) {
  std::u16string lowered = ansitowide(asciilower(widetoansi(path)));
  std::u16string prefix = u"/";
  size_t next = 0;
  if (!isroot(lowered)) {
    int32_t found = firstfolded(entries, folded(lowered));
    if (found < 0) {
      return {};
    }
    prefix = listprefix(entries[static_cast<size_t>(found)]->name);
    next = static_cast<size_t>(found) + 1;
  }
  auto begins = [&](size_t index, const std::u16string& with) {
    return entries[index] && std::u16string_view(entries[index]->name).starts_with(with);
  };
  std::vector<int32_t> members;
  while (next < entries.size() && begins(next, prefix)) {
    members.push_back(static_cast<int32_t>(next));
    const tdbentry& member = *entries[next++];
    if (member.isdir) {
      std::u16string skip = listprefix(member.name);
      while (next < entries.size() && begins(next, skip)) {
        ++next;
      }
    }
  }
  return members;
}

} // namespace reference
