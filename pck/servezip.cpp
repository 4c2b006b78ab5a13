/*
 * Streams a ZIP to a sink in one forward pass. For each item tzipwriter reads the entry once
 * through the library for its CRC-32, then sends a local header and the raw bytes from the archive
 * file; finish sends the central directory and end records. offset_ counts the bytes handed on and
 * supplies the positions those records store, so output has to go through send or copy. Sizes and
 * offsets are 32-bit and writezip does not check them: call ziprefusal first and go on only if it
 * returns nothing.
 */
#include "pck/servezip.h"

#include <zlib.h>

#include "platform/inputfile.h"

using namespace pckx;

namespace {

// The layout's constants.
constexpr uint32_t localsignature = 0x04034b50;   // local file header, 30 bytes + name
constexpr uint32_t centralsignature = 0x02014b50; // central directory header, 46 bytes + name
constexpr uint32_t endsignature = 0x06054b50;     // end of central directory, 22 bytes + comment
constexpr uint32_t end64signature = 0x06064b50;   // ZIP64 end of central directory, 56 bytes
constexpr uint32_t locatorsignature = 0x07064b50; // ZIP64 end locator, 20 bytes
constexpr uint16_t version = 20;                  // needed to extract: deflate
constexpr uint16_t version64 = 45;                // ZIP64 records
// The high byte names the system and the low byte the ZIP version: 3 << 8 | 20 is 0x0314.
constexpr uint16_t madebyunix = 3 << 8;           // external attributes are Unix modes
constexpr uint16_t utf8names = 1 << 11;           // general purpose flag: names in UTF-8
constexpr uint16_t methodstored = 0, methoddeflate = 8;
constexpr uint16_t dosdate = (0 << 9) | (1 << 5) | 1; // 1980-01-01, the earliest ZIP date
// A regular file with mode 0644; the Unix mode sits in the upper 16 bits of the external
// attributes.
constexpr uint32_t filemode = 0100644u << 16;
constexpr size_t localbytes = 30, centralbytes = 46, endbytes = 22, end64bytes = 56 + 20;
constexpr size_t maxcomment = 0xffff;
constexpr uint64_t max32 = 0xffffffff;
constexpr size_t chunk = 1 << 20;

// ZIP numbers are little-endian, low byte first: put32 of 0x04034b50 writes 50 4b 03 04. The wider
// writers build on this one.
void put16(std::string& out, uint64_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, uint64_t value) {
  put16(out, value & 0xffff);
  put16(out, (value >> 16) & 0xffff);
}
void put64(std::string& out, uint64_t value) {
  put32(out, value & max32);
  put32(out, value >> 32);
}

// What the central directory needs of a member once its data are out.
struct tmember {
  // The position in items, not in members_: when the second of three items is left out, the two
  // members hold 0 and 2.
  size_t item;
  uint32_t crc;
  uint32_t compressed, size;
  uint64_t offset;
  uint16_t method;
};

bool isdeflated(const tentry& entry) {
  return entry.method == tmethod::deflate;
}

// The length of the data as they lie in the archive file, which is also their length in the ZIP.
uint64_t databytes(const tentry& entry) {
  return static_cast<uint64_t>(isdeflated(entry) ? entry.storedsize : entry.size);
}

// The CRC-32 of the entry's data, read through the library; raises tpckerror where they cannot
// be read whole.
uint32_t crcof(const tpckarchive& archive, const tentry& entry, std::vector<char>& buffer) {
  std::unique_ptr<tentryreader> reader = archive.openentry(entry.index);
  uLong crc = crc32(0, nullptr, 0);
  int64_t total = 0;
  while (size_t got = reader->read(buffer.data(), buffer.size())) {
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(got));
    total += static_cast<int64_t>(got);
  }
  // A read that ends early without raising is caught here, since the header promises entry.size
  // bytes.
  if (total != entry.size) {
    throw tpckerror(terrorkind::truncated, "truncated");
  }
  return static_cast<uint32_t>(crc);
}

class tzipwriter {
public:
  // One buffer serves both the CRC pass and the copy, which never overlap.
  tzipwriter(const tpckarchive& archive, tinputfile& file, const tzipsink& sink)
      : archive_(archive), file_(file), sink_(sink), buffer_(chunk) {}

  // Returns true for an entry left out too; false means that the output or the copy failed and the
  // ZIP must be abandoned.
  bool add(const tzipitem& item, size_t number) {
    const tentry& entry = archive_.entries()[static_cast<size_t>(item.index)];
    uint32_t crc = 0;
    // Nothing of the item has been sent yet, so leaving it out costs only a comment line. The CRC
    // has to be known now because it stands in the header, ahead of the data.
    try {
      crc = crcof(archive_, entry, buffer_);
    } catch (const tpckerror& error) {
      comment_ += "left out: " + item.name + ": " + error.reason() + "\n";
      return true;
    }
    // offset_ is taken before the header goes out, so it is where this member's local header
    // begins.
    tmember member{number,
                   crc,
                   static_cast<uint32_t>(databytes(entry)),
                   static_cast<uint32_t>(entry.size),
                   offset_,
                   isdeflated(entry) ? methoddeflate : methodstored};
    std::string header;
    put32(header, localsignature);
    put16(header, version);
    put16(header, utf8names);
    put16(header, member.method);
    put16(header, 0); // time: midnight
    put16(header, dosdate);
    put32(header, member.crc);
    put32(header, member.compressed);
    put32(header, member.size);
    put16(header, item.name.size());
    put16(header, 0); // no extra field
    header += item.name;
    members_.push_back(member);
    return send(header) && copy(entry.offset, member.compressed);
  }

  bool finish(const std::vector<tzipitem>& items) {
    uint64_t start = offset_;
    std::string out;
    for (const tmember& member : members_) {
      const std::string& name = items[member.item].name;
      put32(out, centralsignature);
      put16(out, madebyunix | version);
      put16(out, version);
      put16(out, utf8names);
      put16(out, member.method);
      put16(out, 0);
      put16(out, dosdate);
      put32(out, member.crc);
      put32(out, member.compressed);
      put32(out, member.size);
      put16(out, name.size());
      put16(out, 0); // extra field
      put16(out, 0); // comment
      put16(out, 0); // disk
      put16(out, 0); // internal attributes
      put32(out, filemode);
      put32(out, member.offset);
      out += name;
      // Sent in pieces of about 1 MiB, so that a long directory does not pile up in memory.
      if (out.size() >= chunk && !flush(out)) {
        return false;
      }
    }
    // The rest must go out before end runs: offset_ - start is the directory's size, and offset_
    // the place of the ZIP64 record, only once out is empty. With no members this hands the sink
    // zero bytes.
    if (!flush(out)) {
      return false;
    }
    end(start, offset_ - start, out);
    return send(out);
  }

private:
  // The end records; with ZIP64's too when the count does not fit 16 bits.
  void end(uint64_t start, uint64_t size, std::string& out) {
    uint64_t count = members_.size();
    // 0xffff in the 16-bit count is itself the mark that sends a reader to the ZIP64 record, so
    // exactly 65535 members need it too.
    bool large = count >= 0xffff;
    if (large) {
      uint64_t at = offset_;
      put32(out, end64signature);
      // 56 bytes less the 4 of the signature and the 8 of this field.
      put64(out, 44); // the record's size after this field
      put16(out, madebyunix | version64);
      put16(out, version64);
      put32(out, 0);
      put32(out, 0);
      put64(out, count);
      put64(out, count);
      put64(out, size);
      put64(out, start);
      put32(out, locatorsignature);
      put32(out, 0);
      put64(out, at);
      put32(out, 1);
    }
    // The comment's length field has 16 bits; the cut is by bytes and may fall inside a line.
    std::string comment = comment_.substr(0, maxcomment);
    put32(out, endsignature);
    put16(out, 0);
    put16(out, 0);
    put16(out, large ? 0xffff : count);
    put16(out, large ? 0xffff : count);
    put32(out, size);
    put32(out, start);
    put16(out, comment.size());
    out += comment;
  }

  bool flush(std::string& out) {
    bool sent = send(out);
    out.clear();
    return sent;
  }

  bool send(const std::string& bytes) {
    offset_ += bytes.size();
    return sink_(bytes.data(), bytes.size());
  }

  // count bytes of the archive file from position, as they stand.
  bool copy(int64_t position, uint64_t count) {
    while (count > 0) {
      auto wanted = static_cast<int32_t>(std::min<uint64_t>(count, buffer_.size()));
      int32_t got = file_.readat(position, buffer_.data(), wanted);
      // A short read counts as failure: the header has already promised the full length.
      if (got != wanted || !sink_(buffer_.data(), static_cast<size_t>(got))) {
        return false;
      }
      position += got;
      count -= static_cast<uint64_t>(got);
      offset_ += static_cast<uint64_t>(got);
    }
    return true;
  }

  const tpckarchive& archive_;
  tinputfile& file_;
  const tzipsink& sink_;
  std::vector<char> buffer_;
  std::vector<tmember> members_;
  std::string comment_;
  uint64_t offset_ = 0;
};

} // namespace

// Adds up an upper bound, with the ZIP64 records and the longest comment always counted: 22 + 76 +
// 65535 = 65633 bytes before any item. An item with a 5-byte name and 100 data bytes adds 30 + 46
// + 10 + 100 = 186, its name standing in both headers. A total within 32 bits keeps every size and
// offset within them.
std::optional<std::string> ziprefusal(const tpckarchive& archive,
                                      const std::vector<tzipitem>& items) {
  uint64_t total = endbytes + end64bytes + maxcomment;
  for (const tzipitem& item : items) {
    const tentry& entry = archive.entries()[static_cast<size_t>(item.index)];
    total += localbytes + centralbytes + 2 * item.name.size() + databytes(entry);
  }
  if (total > max32) {
    return "more than 4 GiB in one ZIP; download a smaller folder";
  }
  return std::nullopt;
}

// Opens the archive file a second time, beside the library's own reader, because the copy needs
// the bytes as stored and not as unpacked.
bool writezip(const tpckarchive& archive, const std::string& archivepath,
              const std::vector<tzipitem>& items, const tzipsink& sink) {
  tsyserror error;
  std::unique_ptr<tinputfile> file = tinputfile::open(archivepath, error);
  if (!file) {
    return false;
  }
  tzipwriter writer(archive, *file, sink);
  try {
    for (size_t number = 0; number < items.size(); ++number) {
      if (!writer.add(items[number], number)) {
        return false;
      }
    }
  } catch (const std::exception&) {
    return false; // the archive file failed beneath the read
  }
  return writer.finish(items);
}
