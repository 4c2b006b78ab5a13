#include "compare/samebytes.h"

#include <algorithm>
#include <cstring>

#include "platform/mappedfile.h"

namespace {

// Large enough that a read of stored data goes straight to the system in few calls.
constexpr size_t chunk = 256 * 1024;

// Mapped bytes compared at once: a large file lets its pages go as the comparison moves on.
constexpr int64_t mappedpiece = 1 << 20;

} // namespace

tcomparer::tcomparer() = default;

std::optional<bool> tcomparer::samemapped(const tstoredrange& a, const tstoredrange& b) {
  const unsigned char* bytesa = a.map->at(a.offset, a.size);
  const unsigned char* bytesb = b.map->at(b.offset, b.size);
  if (!bytesa || !bytesb) {
    return std::nullopt;
  }
  for (int64_t done = 0; done < a.size;) {
    const int64_t count = std::min(mappedpiece, a.size - done);
    switch (pckx::samemapped(bytesa + done, bytesb + done, static_cast<size_t>(count))) {
    case pckx::tmappedsame::different:
      return false;
    case pckx::tmappedsame::gone:
      return std::nullopt;
    default:
      done += count;
      a.map->compared(count);
      b.map->compared(count);
    }
  }
  return true;
}

size_t tcomparer::fill(tbytes& bytes, unsigned char* buffer, size_t count) {
  size_t total = 0;
  while (total < count) {
    size_t got = bytes.read(buffer + total, count - total);
    if (got == 0) {
      break;
    }
    total += got;
  }
  return total;
}

bool tcomparer::same(tbytes& a, tbytes& b, int& side) {
  // Taken at the first use: archives whose stored bytes are all compared mapped need none.
  a_.resize(chunk);
  b_.resize(chunk);
  for (;;) {
    side = 0;
    size_t gota = fill(a, a_.data(), chunk);
    side = 1;
    size_t gotb = fill(b, b_.data(), gota == chunk ? chunk : gota + 1);
    if (gota != gotb || std::memcmp(a_.data(), b_.data(), gota) != 0) {
      return false;
    }
    if (gota < chunk) {
      return true;
    }
  }
}

bool samestored(tsource& a, const titem& x, tsource& b, const titem& y, tcomparer& comparer) {
  const tfacts factsx = a.facts(x), factsy = b.facts(y);
  if (std::strcmp(factsx.method, factsy.method) != 0 || factsx.size != factsy.size ||
      factsx.stored != factsy.stored) {
    return false;
  }
  tstoredrange rangea, rangeb;
  if (a.storedat(x, rangea) && b.storedat(y, rangeb)) {
    if (std::optional<bool> same = tcomparer::samemapped(rangea, rangeb)) {
      return *same;
    }
  }
  std::unique_ptr<tbytes> storeda = a.openstored(x);
  std::unique_ptr<tbytes> storedb = b.openstored(y);
  if (!storeda || !storedb) {
    return false;
  }
  try {
    int side = 0;
    return comparer.same(*storeda, *storedb, side);
  } catch (const tsourceerror&) {
    return false; // the files' own reads will tell
  }
}
