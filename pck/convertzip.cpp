// ZIP archives through libzip. ZIP's method 8 is raw deflate, as PCK's method 1: deflated
// members go from one format to the other as their compressed bytes are, and only their CRC-32
// (which ZIP needs and PCK does not hold) is computed from their data.
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <zip.h>
#include <zlib.h>

#include "format/writer.h"
#include "pck/convertzip.h"
#include "platform/inputfile.h"

using namespace pckx;

namespace {

// A mode is split with these masks: 0100755 & unixtypemask gives unixregular, and 0100755 &
// unixspecialbits gives 0111, while a plain 0100644 has none of the special bits.
constexpr uint32_t unixtypemask = 0170000; // the file type bits of a Unix mode
constexpr uint32_t unixregular = 0100000;
constexpr uint32_t unixdirectory = 0040000;
constexpr uint32_t unixlink = 0120000;
constexpr uint32_t unixspecialbits = 07111; // execute, set-id and sticky bits

std::string ziperror(zip_t* archive) {
  return zip_error_strerror(zip_get_error(archive));
}

// Discarding closes the archive without writing anything, so an exception in writezip drops the
// pending output.
struct tzipcloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using tzip = std::unique_ptr<zip_t, tzipcloser>;

struct tzipfilecloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using tzipfile = std::unique_ptr<zip_file_t, tzipfilecloser>;

// The compressed bytes of members, read at any position; libzip's archive is used by one thread
// at a time.
class tzipstreams : public tcarrystreams {
public:
  // Takes over the open archive, which then stays open as long as this object lives.
  explicit tzipstreams(tzip archive) : archive_(std::move(archive)) {}
  std::unique_ptr<tstream> open(const tcarryentry& entry) override;
  int32_t readat(zip_uint64_t member, int64_t position, void* buffer, int32_t count);

private:
  std::mutex mutex_;
  tzip archive_;
};

class tzipmemberstream : public tstream {
public:
  // Keeps a reference only, so the tzipstreams must outlive each stream it opens.
  tzipmemberstream(tzipstreams& streams, zip_uint64_t member)
      : streams_(streams), member_(member) {}
  // Reads at the stream's own position and moves it by what was really read; at the end of the
  // member it returns 0 and stays put.
  int32_t Read(void* buffer, int32_t count) override {
    int32_t got = readat(position_, buffer, count);
    position_ += got;
    return got;
  }
  // Only changes the number that the next Read starts from: at position 100, an offset of -20 from
  // the current position gives 80. libzip is not called, so no lock is taken here.
  int32_t Seek(int32_t offset, uint16_t origin) override {
    position_ = origin == seekfromcurrent ? position_ + offset : offset;
    return static_cast<int32_t>(position_);
  }
  // Leaves position_ alone, so it can be mixed with Read and Seek.
  int32_t readat(int64_t position, void* buffer, int32_t count) override {
    return streams_.readat(member_, position, buffer, count);
  }

private:
  tzipstreams& streams_;
  zip_uint64_t member_;
  int64_t position_ = 0;
};

// For entries of kind stream, source.offset holds the member's index in the ZIP, as addfile stored
// it, not a byte position.
std::unique_ptr<tstream> tzipstreams::open(const tcarryentry& entry) {
  return std::make_unique<tzipmemberstream>(*this, static_cast<zip_uint64_t>(entry.source.offset));
}

// Opens the member anew for each call, so no read position is shared between streams.
// ZIP_FL_COMPRESSED gives the bytes as they are stored, without inflating them.
int32_t tzipstreams::readat(zip_uint64_t member, int64_t position, void* buffer, int32_t count) {
  // Declared before the file so that it is released after it: closing the member and fetching
  // error texts also use the shared archive.
  std::lock_guard lock(mutex_);
  tzipfile file(zip_fopen_index(archive_.get(), member, ZIP_FL_COMPRESSED));
  if (!file) {
    throw std::runtime_error(ziperror(archive_.get()));
  }
  if (position > 0 && zip_fseek(file.get(), position, SEEK_SET) != 0) {
    // Where the member cannot seek, the bytes before position are read and dropped.
    std::vector<char> skipped(1 << 16);
    // Position 200000, for example, is reached by dropping three blocks of 65536 bytes and then
    // one of 3392.
    for (int64_t left = position; left > 0;) {
      zip_int64_t got = zip_fread(file.get(), skipped.data(),
                                  static_cast<zip_uint64_t>(std::min<int64_t>(left, 1 << 16)));
      if (got <= 0) {
        return 0;
      }
      left -= got;
    }
  }
  int32_t done = 0;
  // zip_fread may give fewer bytes than asked for, so it is called until the buffer is full or it
  // returns 0. A result below count therefore means the member's end.
  while (done < count) {
    zip_int64_t got = zip_fread(file.get(), static_cast<char*>(buffer) + done,
                                static_cast<zip_uint64_t>(count - done));
    if (got < 0) {
      throw std::runtime_error(zip_file_strerror(file.get()));
    }
    if (got == 0) {
      break;
    }
    done += static_cast<int32_t>(got);
  }
  return done;
}

// The mask drops the file type, so 0100755 is shown as 0755.
std::string octal(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// Decompresses a member of another method into the spool.
void spoolmember(zip_t* archive, zip_uint64_t member, tspool& spool) {
  // Without ZIP_FL_COMPRESSED libzip decompresses, so the spool receives plain data.
  tzipfile file(zip_fopen_index(archive, member, 0));
  if (!file) {
    throw std::runtime_error(ziperror(archive));
  }
  std::vector<char> buffer(1 << 16);
  // Only 0 ends the loop; a negative result counts as true and is turned into an exception in the
  // body.
  while (zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size())) {
    if (got < 0) {
      throw std::runtime_error(zip_file_strerror(file.get()));
    }
    spool.append(buffer.data(), static_cast<size_t>(got));
  }
}

// One file member as an entry of the new archive.
void addfile(zip_t* archive, zip_uint64_t member, const zip_stat_t& stat, tforeignmember& out,
             tspool& spool) {
  tcarryentry& entry = out.entry;
  entry.write.name = out.name;
  entry.shown = out.name;
  entry.write.size = static_cast<int64_t>(stat.size);
  // Both methods exist in PCK, so nothing is read now: the entry records the sizes, the method and
  // the member's index, and tzipstreams supplies the bytes later.
  if (stat.comp_method == ZIP_CM_DEFLATE || stat.comp_method == ZIP_CM_STORE) {
    entry.write.method = tpckmethod::carried;
    // The cast fits because readzip has already left out members larger than pck::dataend.
    entry.write.carried.storedsize = static_cast<int32_t>(stat.comp_size);
    entry.write.carried.methodcode =
        stat.comp_method == ZIP_CM_DEFLATE ? pck::methoddeflate : pck::methodstored;
    entry.source.kind = tcarrysource::stream;
    entry.source.offset = static_cast<int64_t>(member);
    return;
  }
  entry.write.method = tpckmethod::smaller;
  entry.source.kind = tcarrysource::spooled;
  entry.source.path = spool.path();
  // Must be taken before spoolmember appends, since the spool's end is where this member's data
  // will start.
  entry.source.offset = spool.size();
  spoolmember(archive, member, spool);
  // The bytes really spooled replace the size that the ZIP's directory states.
  entry.write.size = spool.size() - entry.source.offset;
}

} // namespace

tforeignarchive readzip(const std::string& path, tspool& spool) {
  int error = 0;
  tzip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // No archive exists to ask for its error, so the text is made from the code. It is copied into
    // a string because zip_error_fini may free it.
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    std::string text = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw std::runtime_error(text);
  }
  // Taken before the move below empties archive. It stays valid because the tzipstreams then owns
  // the same zip_t.
  zip_t* handle = archive.get();
  tforeignarchive result;
  auto streams = std::make_unique<tzipstreams>(std::move(archive));
  const zip_int64_t count = zip_get_num_entries(handle, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto member = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(handle, member, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
      throw std::runtime_error(ziperror(handle));
    }
    tforeignmember out;
    out.name = stat.name;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    uint32_t mode = 0;
    if (zip_file_get_external_attributes(handle, member, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      // Unix systems keep the mode in the upper 16 bits: 0x81ED0000 gives 0x81ED, which is
      // 0100755. For other systems mode stays 0.
      mode = attributes >> 16;
    }
    const uint32_t type = mode & unixtypemask;
    if (out.name.ends_with("/") || type == unixdirectory) {
      out.directory = true;
      result.members.push_back(std::move(out));
      continue;
    }
    // Type 0 means that no Unix type is known, and such a member is taken as a regular file.
    if (type != 0 && type != unixregular) {
      result.leftout.push_back({out.name, type == unixlink ? "a symbolic link; PCK holds files only"
                                                           : "not a regular file; PCK holds "
                                                             "files only"});
      continue;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      result.leftout.push_back({out.name, "encrypted; PCK holds no encrypted data"});
      continue;
    }
    // Both sizes are checked before addfile narrows the stored size to 32 bits.
    if (stat.size > static_cast<zip_uint64_t>(pck::dataend) ||
        stat.comp_size > static_cast<zip_uint64_t>(pck::dataend)) {
      result.leftout.push_back({out.name, "2 GiB or larger, which PCK cannot hold"});
      continue;
    }
    // Unlike the cases above there is no continue: the member is still converted, and only the
    // loss of its mode is reported.
    if (mode & unixspecialbits) {
      result.leftout.push_back(
          {out.name, "mode " + octal(mode) + " not kept (PCK holds no permissions)"});
    }
    addfile(handle, member, stat, out, spool);
    result.members.push_back(std::move(out));
  }
  // The entries of kind stream read from this archive later, so the result has to keep it open.
  result.streams = std::move(streams);
  return result;
}

namespace {

// A file of the PCK archive as a libzip source: its stored bytes, with the CRC-32 of its data.
struct tzipsource {
  // Borrowed from the tpckarchive, which must stay alive until zip_close has read the data.
  const tentry* entry = nullptr;
  std::string pckpath;
  uint32_t crc = 0;
  std::unique_ptr<tinputfile> file;
  int64_t position = 0;
  zip_error_t error;
};

// libzip's callback for a tzipsource. Failures are stored in source.error and answered with -1,
// and libzip fetches them with ZIP_SOURCE_ERROR; exceptions are caught because they must not pass
// through C code.
zip_int64_t sourcecall(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<tzipsource*>(state);
  const tentry& entry = *source.entry;
  try {
    switch (command) {
    case ZIP_SOURCE_OPEN: {
      tsyserror error;
      // Opened only when libzip starts to read this entry and closed after it, so a large archive
      // does not hold one open file per entry.
      source.file = tinputfile::open(source.pckpath, error);
      if (!source.file) {
        zip_error_set(&source.error, ZIP_ER_OPEN, error.code());
        return -1;
      }
      source.position = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      // The smallest of the request, 1 MiB and what is left: with 1500000 stored bytes and large
      // requests, the reads are 1048576, 451424 and then 0, which ends the data.
      int32_t wanted = static_cast<int32_t>(
          std::min<int64_t>(static_cast<int64_t>(std::min<zip_uint64_t>(length, 1 << 20)),
                            entry.storedsize - source.position));
      if (wanted <= 0) {
        return 0;
      }
      int32_t got = source.file->readat(entry.offset + source.position, data, wanted);
      source.position += got;
      return got;
    }
    case ZIP_SOURCE_CLOSE:
      source.file.reset();
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      // Stating the compressed size, method and CRC-32 tells libzip that the bytes are already
      // compressed, so it can copy them.
      stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
      stat->size = static_cast<zip_uint64_t>(entry.size);
      stat->comp_size = static_cast<zip_uint64_t>(entry.storedsize);
      stat->comp_method = entry.method == tmethod::deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
      stat->crc = source.crc;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source.error, data, length);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      // The state ends its life here, so nothing may use source or entry afterwards.
      delete &source;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // No seek command is offered, so libzip reads the source from front to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
    }
  } catch (const std::exception&) {
    zip_error_set(&source.error, ZIP_ER_READ, tsyserror::of(tsyskind::io).code());
    return -1;
  }
}

// The CRC-32 of an entry's data, read through its reader; raises tpckerror for damaged data.
uint32_t crcof(const tpckarchive& archive, const tentry& entry, tprogresscounter& progress) {
  // Decompresses the whole entry, so damage shows up before the entry is added. Progress is
  // counted here and not while zip_close copies the stored bytes.
  std::unique_ptr<tentryreader> reader = archive.openentry(entry.index);
  std::vector<unsigned char> buffer(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  int64_t total = 0;
  while (size_t got = reader->read(buffer.data(), buffer.size())) {
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
    total += static_cast<int64_t>(got);
    progress.copied(static_cast<int64_t>(got));
  }
  // Data that ends early would still give a CRC-32, but one that does not match the size written
  // to the ZIP.
  if (total != entry.size) {
    throw tpckerror(terrorkind::truncated, "truncated");
  }
  return static_cast<uint32_t>(crc);
}

} // namespace

void writezip(const tpckarchive& archive, const std::string& pckpath, const tpckfiles& files,
              const std::string& out, int64_t modified, tprogresscounter& progress) {
  int error = 0;
  tzip zip(zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) {
    zip_error_t reason;
    zip_error_init_with_code(&reason, error);
    std::string text = zip_error_strerror(&reason);
    zip_error_fini(&reason);
    throw std::runtime_error(text);
  }
  for (const auto& [path, index] : files.files) {
    const tentry& entry = archive.entries()[static_cast<size_t>(index)];
    // A raw pointer because ownership passes to libzip: until zip_source_function succeeds it is
    // deleted here, afterwards by ZIP_SOURCE_FREE.
    auto* state = new tzipsource;
    state->entry = &entry;
    state->pckpath = pckpath;
    zip_error_init(&state->error);
    try {
      state->crc = crcof(archive, entry, progress);
    } catch (const tpckerror& damaged) {
      zip_error_fini(&state->error);
      delete state;
      throw std::runtime_error(path + ": " + damaged.reason());
    }
    zip_source_t* source = zip_source_function(zip.get(), sourcecall, state);
    if (!source) {
      zip_error_fini(&state->error);
      delete state;
      throw std::runtime_error(ziperror(zip.get()));
    }
    // Without ZIP_FL_OVERWRITE, a name that is already in the archive makes this fail.
    zip_int64_t added = zip_file_add(zip.get(), path.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
      // This frees the state too, through sourcecall, so it must not be deleted again. After a
      // successful add libzip owns the source.
      zip_source_free(source);
      throw std::runtime_error(path + ": " + ziperror(zip.get()));
    }
    const auto member = static_cast<zip_uint64_t>(added);
    // Has to name the same method as ZIP_SOURCE_STAT does; with a different one libzip would
    // recompress the data.
    zip_set_file_compression(zip.get(), member,
                             entry.method == tmethod::deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    zip_file_set_mtime(zip.get(), member, static_cast<time_t>(modified), 0);
    // The mode goes into the upper 16 bits, where readzip looks for it: 0100644 becomes
    // 0x81A40000.
    zip_file_set_external_attributes(zip.get(), member, 0, ZIP_OPSYS_UNIX,
                                     (unixregular | 0644u) << 16);
    progress.entrydone();
  }
  // The output is written here, with libzip calling sourcecall for each added file. If it fails
  // the archive is still open, and tzip discards it.
  if (zip_close(zip.get()) != 0) {
    throw std::runtime_error(ziperror(zip.get()));
  }
  zip.release(); // closed, and freed by zip_close
}
