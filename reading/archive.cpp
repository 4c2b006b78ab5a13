// The face: opening an archive (recognition and the table, by the PCK driver's own readers), the
// names decoded once, exact lookup through a sorted index made on the first lookup, and readers
// of the engine behind a layer that keeps the archive alive and raises tpckerror alone.
#include "pckx/pckx.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "format/pckformat.h"
#include "platform/codepage.h"
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/textencoding.h"
#include "reading/archivestate.h"
#include "reading/entryreader.h"
#include "reading/errors.h"
#include "reading/methods.h"
#include "text/names.h"

namespace pckx {

namespace {

// The name's UTF-8 form: its bytes when they are strict UTF-8, else text in the legacy encoding
// (Windows-1252 unless one was chosen).
void decodename(tentry& entry, ttextdecoder* legacy, const std::string& encoding) {
  // UTF-8 is tried first even when an encoding was chosen: the bytes C3 A9 become "é" whatever the
  // choice, while a lone E9 is not valid UTF-8 and goes on to the legacy decoding.
  if (isutf8name(entry.rawname)) {
    entry.name = entry.rawname;
    entry.encoding = tnameencoding::utf8;
    return;
  }
  // legacy is null when no encoding was chosen. If the chosen one cannot decode the name, the
  // failure is kept in nameerror and the name still gets its Windows-1252 form, so one bad name
  // does not stop the table from loading.
  if (legacy) {
    if (std::optional<std::string> decoded = legacy->decode(entry.rawname)) {
      entry.name = std::move(*decoded);
      entry.encoding = tnameencoding::chosen;
      return;
    }
    entry.nameerror = "name is not valid " + encoding;
  }
  entry.name = legacyname(entry.rawname);
  entry.encoding = tnameencoding::windows1252;
}

// Fills state.entries in table order, so that an entry's index is its place in the vector.
// shortlayout must be set before, since it decides how the table and its method codes are read. An
// unknown encoding is raised before the table is touched.
void readtable(tpckarchive::tstate& state) {
  std::unique_ptr<ttextdecoder> legacy;
  if (!state.options.nameencoding.empty()) {
    legacy = std::make_unique<ttextdecoder>(state.options.nameencoding);
    if (!legacy->valid()) {
      throw tpckerror(terrorkind::badtable, "unknown name encoding " + state.options.nameencoding);
    }
  }
  tpcktablereader table(*state.stream, state.shortlayout);
  // Entries are added as they are read, so that a count the table cannot back up (2,000,000
  // claimed in a few bytes) costs nothing.
  state.entries.reserve(static_cast<size_t>(std::min(table.count(), 65536)));
  tpckfields fields;
  for (int32_t i = 0; i < table.count(); ++i) {
    table.next(fields);
    tentry& entry = state.entries.emplace_back();
    entry.index = i;
    entry.rawname = std::move(fields.rawname);
    entry.size = fields.size;
    entry.storedsize = fields.storedsize;
    entry.offset = fields.offset;
    entry.methodcode = fields.method;
    entry.method = methodof(fields.method, state.shortlayout).method;
    decodename(entry, legacy.get(), state.options.nameencoding);
  }
}

// Calls that may read the archive or run a converter go through guarded. tell, size and plan are
// passed on bare, so the wrapped reader must not raise engine errors from them.
class tfacereader final : public tentryreader {
public:
  tfacereader(std::shared_ptr<const tpckarchive::tstate> state,
              std::unique_ptr<tentryreader> reader)
      : state_(std::move(state)), reader_(std::move(reader)) {}

  size_t read(void* buffer, size_t count) override {
    return guarded([&] { return reader_->read(buffer, count); });
  }
  int64_t seek(int64_t position) override {
    return guarded([&] { return reader_->seek(position); });
  }
  int64_t tell() const override { return reader_->tell(); }
  int64_t size() const override { return reader_->size(); }
  const treadingplan& plan() const override { return reader_->plan(); }
  bool lend(size_t count, tlent& lent) override {
    return guarded([&] { return reader_->lend(count, lent); });
  }
  size_t discard(size_t count) override {
    return guarded([&] { return reader_->discard(count); });
  }
  int64_t copyto(toutputfile& out, int64_t count) override {
    return guarded([&] { return reader_->copyto(out, count); });
  }

private:
  // Seeks of the entry reader may read the archive and let its failures through.
  template <class F> static auto guarded(F call) -> decltype(call()) { return facecall(call); }

  // The reader's source holds plain pointers to the lock and the stream inside this state, so the
  // reader must be gone before the state is.
  std::shared_ptr<const tpckarchive::tstate> state_; // declared first: destroyed last
  std::unique_ptr<tentryreader> reader_;
};

} // namespace

// Fallback for readers without a cheaper way: reads into a scratch area and drops the bytes.
// Discarding 10000 takes reads of 4096, 4096 and 1808. The result is below count when the data end
// first.
size_t tentryreader::discard(size_t count) {
  std::array<char, 4096> scratch;
  size_t total = 0;
  while (total < count) {
    size_t asked = std::min(count - total, scratch.size());
    size_t got = read(scratch.data(), asked);
    total += got;
    // A short read is taken as the end; without this stop, a reader that keeps giving 0 would loop
    // forever.
    if (got < asked) {
      break;
    }
  }
  return total;
}

// A chosen encoding is reported as the caller spelled it, in lower case: "CP1251" gives "cp1251".
std::string tpckarchive::encodingname(const tentry& entry) const {
  switch (entry.encoding) {
  case tnameencoding::utf8:
    return "utf-8";
  case tnameencoding::windows1252:
    return "windows-1252";
  case tnameencoding::chosen:
    break;
  }
  std::string name = state_->options.nameencoding;
  for (char& c : name) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

tpckarchive::tstate::tstate(std::unique_ptr<tstream> source, topenoptions settings)
    : stream(std::move(source)), options(settings) {
  lock.sync = std::make_unique<tmutexsync>();
}

tpckarchive::tstate::~tstate() = default;

// Looked up again from the raw method code, with the layout that the code belongs to. A negative
// index turns into a huge size_t, so at() throws std::out_of_range for it as for one past the end.
tconversion tpckarchive::tstate::conversion(int32_t index) const {
  return methodof(entries.at(static_cast<size_t>(index)).methodcode, shortlayout).decoder;
}

treadingplan tpckarchive::tstate::plan(int32_t index) const {
  const tentry& entry = entries.at(static_cast<size_t>(index));
  return readingplan(conversion(index), entry.size, options.whole);
}

// The reader made here borrows the lock and the stream without owning them, so the caller must
// keep this state alive as long as the reader; facereader does so by holding the shared pointer.
std::unique_ptr<tentryreadcore> tpckarchive::tstate::reader(int32_t index) const {
  const tentry& entry = entries.at(static_cast<size_t>(index));
  const treadingplan how = plan(index);
  if (how.kind == treadingplan::none) {
    throw tpckerror(terrorkind::unsupported, "unsupported");
  }
  return std::make_unique<tentryreadcore>(
      tentrysource(&lock, stream.get(), entry.offset, entry.storedsize), entry.size,
      conversion(index), how);
}

std::unique_ptr<tentryreader> facereader(std::shared_ptr<const tpckarchive::tstate> state,
                                         std::unique_ptr<tentryreader> reader) {
  return std::make_unique<tfacereader>(std::move(state), std::move(reader));
}

std::unique_ptr<tpckarchive> tpckarchive::open(const std::string& path, topenoptions options) {
  std::unique_ptr<treadfilestream> stream = treadfilestream::open(path);
  if (!stream) {
    throw tpckerror(terrorkind::io, "cannot be opened");
  }
  return open(std::move(stream), options);
}

std::unique_ptr<tpckarchive> tpckarchive::open(std::unique_ptr<tstream> stream,
                                               topenoptions options) {
  auto state = std::make_shared<tstate>(std::move(stream), options);
  try {
    facecall([&] {
      // Recognition comes first because it also sets shortlayout, which readtable needs.
      if (!recognisepck(*state->stream, state->shortlayout)) {
        throw tpckerror(terrorkind::notpck, "not a PCK archive");
      }
      readtable(*state);
    });
  } catch (const Exception& error) { // the table reader's own faults ("name too long", ...)
    throw tpckerror(terrorkind::badtable, error.message());
  }
  return std::unique_ptr<tpckarchive>(new tpckarchive(std::move(state)));
}

tpckarchive::tpckarchive(std::shared_ptr<tstate> state) : state_(std::move(state)) {}

tpckarchive::~tpckarchive() = default;

// The reference points into the shared state and must not be used once the archive and its readers
// are gone.
const std::vector<tentry>& tpckarchive::entries() const {
  return state_->entries;
}

int32_t tpckarchive::layoutbytes() const {
  return state_->shortlayout ? pck::shortfixedsize : pck::longfixedsize;
}

// Exact match on the decoded name, case included, not on the raw bytes. With the table b, a, a the
// order is 1, 2, 0: "a" finds 1, the first of the two, while "aa" lands on b, which differs, and
// gives nullopt.
std::optional<int32_t> tpckarchive::find(std::string_view name) const {
  const std::vector<tentry>& table = state_->entries;
  // Lookups on several threads build the index once, the others waiting for it. If building
  // throws, the flag stays unset and the next lookup tries again.
  std::call_once(state_->indexed, [&] {
    std::vector<int32_t>& order = state_->byname;
    order.resize(table.size());
    for (size_t i = 0; i < order.size(); ++i) {
      order[i] = static_cast<int32_t>(i);
    }
    // Stable: of repeated names, the first in the table comes first.
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return table[static_cast<size_t>(a)].name < table[static_cast<size_t>(b)].name;
    });
  });
  const std::vector<int32_t>& order = state_->byname;
  // The search must compare names just as the sort did, or it could miss entries that are there.
  auto it =
      std::lower_bound(order.begin(), order.end(), name, [&](int32_t index, std::string_view key) {
        return table[static_cast<size_t>(index)].name < key;
      });
  if (it == order.end() || table[static_cast<size_t>(*it)].name != name) {
    return std::nullopt;
  }
  return *it;
}

treadingplan tpckarchive::plan(int32_t index) const {
  return state_->plan(index);
}

std::unique_ptr<tentryreader> tpckarchive::openentry(int32_t index) const {
  // Checked outside facecall, so that a bad index reaches the caller as std::out_of_range with its
  // number.
  if (index < 0 || static_cast<size_t>(index) >= state_->entries.size()) {
    throw std::out_of_range("no entry " + std::to_string(index));
  }
  // Making the reader can already read the archive, as a converter is started in its constructor,
  // so this step needs facecall too; later calls are guarded by the wrapper. Sharing state_ lets
  // the reader outlive this archive object.
  return facereader(state_, facecall([&] { return state_->reader(index); }));
}

} // namespace pckx
