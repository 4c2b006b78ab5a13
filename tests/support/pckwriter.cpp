/*
 * Builds archives as byte strings for tests, along two routes. Entries without overrides go
 * through the library's writer, and if that refuses them, or if a field is overridden, the header,
 * table and data are joined by hand. The manual route must know the table's full length before it
 * writes the first offset, because offsets count from the start of the archive. Helpers supply
 * little-endian fields and repeatable data.
 */
#include "tests/support/pckwriter.h"

#include <memory>

#include "format/writer.h"
#include "platform/stream.h"

using namespace pckx;

namespace {

// Entries that a real writer would make: nothing overridden, stored or deflated (stored only in
// the 12-byte layout).
bool plain(const std::vector<pckentry>& entries, bool shortlayout) {
  for (const pckentry& entry : entries) {
    bool overridden =
        entry.size || entry.storedsize || entry.offset || entry.namelength || entry.stored;
    // A method such as 2 must take the manual route: the library's list knows only deflate and
    // stored, so the number would be lost there.
    if (overridden || !(entry.method == 0 || (entry.method == 1 && !shortlayout))) {
      return false;
    }
  }
  return true;
}

class tentrycontent : public tpckcontent {
public:
  // Only a reference is kept, so the vector has to outlive this object.
  explicit tentrycontent(const std::vector<pckentry>& entries) : entries_(entries) {}
  std::unique_ptr<tstream> open(size_t index) override {
    return std::make_unique<tmemorystream>(entries_[index].data);
  }

private:
  const std::vector<pckentry>& entries_;
};

// The archive as the library's writer makes it, or nothing when it would refuse the entries.
std::optional<std::string> writtenbylibrary(const std::vector<pckentry>& entries,
                                            bool shortlayout) {
  std::vector<tpckwriteentry> list;
  for (const pckentry& entry : entries) {
    // One item per entry in the same order, so an index the writer passes to open finds the
    // matching data.
    list.push_back({entry.name, static_cast<int64_t>(entry.data.size()),
                    entry.method == 1 ? tpckmethod::deflate : tpckmethod::stored});
  }
  tpckwriteoptions options;
  options.shortlayout = shortlayout;
  options.threads = 1;
  if (!checkpckentries(list, options).empty()) {
    return std::nullopt;
  }
  tentrycontent content(entries);
  tpckmemoryoutput out;
  pckx::writepck(list, content, out, options);
  return out.bytes;
}

} // namespace

std::string le32(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) {
    // Shifting an unsigned copy keeps negative values well defined: 300 gives 2C 01 00 00, and -1
    // gives four FF bytes.
    out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

std::string pckheader(int32_t count) {
  std::string header = "PCKF";
  header.append(128, '\0');
  header += le32(count);
  return header;
}

// Damaged and hostile tables are made by hand; the rest by the library's writer.
std::string writepck(const std::vector<pckentry>& entries, bool shortlayout) {
  if (plain(entries, shortlayout)) {
    if (std::optional<std::string> written = writtenbylibrary(entries, shortlayout)) {
      return *written;
    }
  }
  std::vector<std::string> stored;
  size_t tablesize = 0;
  for (const pckentry& entry : entries) {
    // Overridden stored bytes win over the method, so an entry marked 1 can carry bytes that are
    // not valid deflate data.
    stored.push_back(entry.stored        ? *entry.stored
                     : entry.method == 1 ? rawdeflate(entry.data)
                                         : entry.data);
    tablesize += (shortlayout ? 12 : 20) + entry.name.size();
  }
  std::string out = pckheader(static_cast<int32_t>(entries.size()));
  // Offset of the first data byte. One entry named "a.txt" in the 20-byte layout gives 136 + 20 +
  // 5 = 161; the short layout gives 153.
  auto position = static_cast<int32_t>(out.size() + tablesize);
  std::string data;
  for (size_t i = 0; i < entries.size(); ++i) {
    const pckentry& entry = entries[i];
    // The data collected so far place this entry. An overridden offset changes only the table
    // field; the bytes stay where they would have been.
    int32_t offset = entry.offset.value_or(position + static_cast<int32_t>(data.size()));
    int32_t size = entry.size.value_or(static_cast<int32_t>(entry.data.size()));
    int32_t storedsize = entry.storedsize.value_or(static_cast<int32_t>(stored[i].size()));
    int32_t namelength = entry.namelength.value_or(static_cast<int32_t>(entry.name.size()));
    if (shortlayout) {
      out += le32(size) + le32(offset) + le32(namelength);
    } else {
      out += le32(storedsize) + le32(size) + le32(offset) + le32(namelength) + le32(entry.method);
    }
    out += entry.name;
    data += stored[i];
  }
  return out + data;
}

std::string testbytes(size_t size, uint32_t seed, bool text) {
  static const char words[] = "the quick brown fox jumps over a lazy dog\n";
  std::string out(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat quickly. Seed 0 first
    // yields 60: the byte '<', or as text 60 % 42 = 18, the letter 'x'. The - 1 leaves out the
    // terminating zero.
    out[i] = text ? words[(state >> 24) % (sizeof words - 1)] : static_cast<char>(state >> 24);
  }
  return out;
}

pckentry pckfile(std::string name, std::string data, int32_t method) {
  pckentry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  return entry;
}
