#include "tests/support/pckwriter.h"

std::string le32(int32_t value) {
  auto v = static_cast<uint32_t>(value);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) {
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

std::string writepck(const std::vector<pckentry>& entries, bool shortlayout) {
  std::vector<std::string> stored;
  size_t tablesize = 0;
  for (const pckentry& entry : entries) {
    stored.push_back(entry.stored        ? *entry.stored
                     : entry.method == 1 ? rawdeflate(entry.data)
                                         : entry.data);
    tablesize += (shortlayout ? 12 : 20) + entry.name.size();
  }
  std::string out = pckheader(static_cast<int32_t>(entries.size()));
  auto position = static_cast<int32_t>(out.size() + tablesize);
  std::string data;
  for (size_t i = 0; i < entries.size(); ++i) {
    const pckentry& entry = entries[i];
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
