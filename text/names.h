// How an entry's stored name reads as text, decided once for every reader of the table: its
// bytes when they are strict UTF-8 (7-bit names included), else 8-bit text of the system code
// page (Windows-1252), unless a program chose another legacy encoding.
#pragma once

#include <string>
#include <string_view>

namespace pckx {

// Whether raw is strict UTF-8; wide (when given) receives its UTF-16 form.
bool isutf8name(std::string_view raw, std::u16string* wide = nullptr);

// The name as UTF-16, as the directory tree keeps it.
std::u16string widename(std::string_view raw);

// A name that is not strict UTF-8, read as the system code page's 8-bit text, in UTF-8.
std::string legacyname(std::string_view raw);

} // namespace pckx
