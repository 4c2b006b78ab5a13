// Directory listing: findfirst, findnext and findclose. A listing walks the table forward from the
// directory's own entry (from the start for the root) and stops at the first entry outside the
// directory, skipping the contents of each subdirectory it returns; the fix-up has put every
// directory's entry directly ahead of its contents. The directory itself is found through the
// index's folded lookup, the one departure from the plain form in tests/reference/lookup.h.
#include "diraccess/Unitdiraccessarchive.h"

#include "platform/codepage.h"

namespace pckx {

namespace {

// Longest listing prefix, in bytes of its 8-bit form.
constexpr size_t maxprefixbytes = 255;

// How many of text's first limit bytes can be kept without splitting a character: the 8-bit
// form is UTF-8, and a half character would widen into other characters than the name holds.
size_t wholecharacters(const std::string& text, size_t limit) {
  if (text.size() <= limit) {
    return text.size();
  }
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return cut;
}

// What the members of the directory stored as name begin with: its 8-bit form, cut to 255 bytes
// or else followed by "/", widened again. findfirst's prefix and findnext's skip prefix alike.
std::u16string listprefix(const std::u16string& name) {
  std::string text = widetoansi(name);
  if (text.size() < maxprefixbytes) {
    text += '/';
  } else {
    text.resize(wholecharacters(text, maxprefixbytes));
  }
  return ansitowide(text);
}

bool beginswith(const tdbentry* entry, const std::u16string& prefix, size_t length) {
  return entry && std::u16string_view(entry->name)
                      .starts_with(std::u16string_view(prefix).substr(0, length));
}

} // namespace

void tdirliststatedeleter::operator()(tdirliststate* state) const {
  delete state;
}

int32_t tdiraccessarchive::findfirst(const std::u16string& path, tdiraccessentry& info) {
  ensureloaded();
  info.liststate.reset();
  std::u16string lowered = ansitowide(asciilower(widetoansi(path)));
  std::u16string prefix = u"/";
  int32_t next = 0;
  if (!isroot(lowered)) {
    int32_t index = firstfolded(foldedform(lowered));
    if (index < 0) {
      return 1;
    }
    prefix = listprefix(entries[index]->name);
    next = index + 1;
  }
  auto length = static_cast<int32_t>(prefix.size());
  info.liststate.reset(new tdirliststate{std::move(prefix), length, next});
  return findnext(info);
}

int32_t tdiraccessarchive::findnext(tdiraccessentry& info) {
  tdirliststate* state = info.liststate.get();
  if (!state || state->next >= static_cast<int32_t>(entries.size())) {
    return 1;
  }
  const tdbentry* entry = entries[state->next].get();
  if (!beginswith(entry, state->prefix, static_cast<size_t>(state->prefixlength))) {
    return 1; // next stays, so the listing stays exhausted
  }
  fillentryinfo(*entry, info);
  ++state->next;
  if (entry->isdir) {
    std::u16string skip = listprefix(entry->name);
    auto count = static_cast<int32_t>(entries.size());
    while (state->next < count && beginswith(entries[state->next].get(), skip, skip.size())) {
      ++state->next;
    }
  }
  return 0;
}

void tdiraccessarchive::findclose(tdiraccessentry& info) {
  info.liststate.reset();
}

} // namespace pckx
