// Windows: encodings by their code page (CP932, SHIFT_JIS, GBK, CP1251, WINDOWS-1252, ...),
// decoded by MultiByteToWideChar, which refuses bytes that are no text in the code page.
#include "platform/textencoding.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "platform/codepage.h"
#include "platform/native.h"

namespace pckx {

namespace {

struct tnamedpage {
  std::string_view name; // folded to lower case
  UINT page;
};

// Names of code pages that are no "CPnnn" or "WINDOWS-nnn".
constexpr std::array<tnamedpage, 12> namedpages = {{{"shift_jis", 932},
                                                    {"shift-jis", 932},
                                                    {"sjis", 932},
                                                    {"gbk", 936},
                                                    {"gb2312", 936},
                                                    {"big5", 950},
                                                    {"euc-kr", 949},
                                                    {"uhc", 949},
                                                    {"koi8-r", 20866},
                                                    {"koi8-u", 21866},
                                                    {"utf-8", 65001},
                                                    {"iso-8859-1", 28591}}};

// The code page an encoding's name gives, 0 for none.
UINT codepageof(const std::string& encoding) {
  const std::string name = asciilower(encoding);
  for (const tnamedpage& named : namedpages) {
    if (name == named.name) {
      return named.page;
    }
  }
  for (std::string_view prefix : {"cp", "windows-", "ibm"}) {
    if (name.starts_with(prefix) && name.size() > prefix.size()) {
      char* end = nullptr;
      unsigned long page = std::strtoul(name.c_str() + prefix.size(), &end, 10);
      if (*end == '\0' && page > 0 && page < 65536) {
        return static_cast<UINT>(page);
      }
    }
  }
  return 0;
}

} // namespace

struct ttextdecoder::tstate {
  UINT page;
};

ttextdecoder::ttextdecoder(const std::string& encoding) {
  UINT page = codepageof(encoding);
  CPINFO info;
  if (page != 0 && GetCPInfo(page, &info)) {
    state_.reset(new tstate{page});
  }
}

ttextdecoder::~ttextdecoder() = default;

std::optional<std::string> ttextdecoder::decode(std::string_view bytes) {
  if (!state_) {
    return std::nullopt;
  }
  if (bytes.empty()) {
    return std::string();
  }
  const auto size = static_cast<int>(bytes.size());
  int length =
      MultiByteToWideChar(state_->page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) {
    return std::nullopt; // not valid text in the encoding
  }
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(state_->page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  return fromwide(wide);
}

} // namespace pckx
