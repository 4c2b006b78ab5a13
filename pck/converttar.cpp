// tar (plain, gzip, xz, zstd) and 7z through libarchive. Their members' data are read in one
// pass and come compressed in ways PCK does not hold, so reading spools them for the writer,
// which compresses them as pck create does; writing streams each entry's data through the
// library's reader.
#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <stdexcept>

#include "format/writer.h"
#include "pck/converttar.h"
#include "platform/atomicfile.h"
#include "platform/utf8locale.h"

using namespace pckx;

namespace {

constexpr uint32_t specialbits = 07111; // execute, set-id and sticky bits

struct tarchivefree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct twritefree {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
struct tentryfree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

std::string archiveerror(archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "unknown error";
}

const char* kindreason(uint32_t type) {
  switch (type) {
  case AE_IFLNK:
    return "a symbolic link; PCK holds files only";
  case AE_IFCHR:
  case AE_IFBLK:
    return "a device; PCK holds files only";
  case AE_IFIFO:
    return "a fifo; PCK holds files only";
  default:
    return "not a regular file; PCK holds files only";
  }
}

std::string octal(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// UTF-8 of a wide name (UTF-32 on Linux); a value that is no character becomes U+FFFD.
std::string utf8of(const wchar_t* wide) {
  std::string out;
  for (; *wide; ++wide) {
    auto code = static_cast<uint32_t>(*wide);
    if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// A member's name in UTF-8 where the archive says what its characters are (7z holds UTF-16,
// pax UTF-8), else its bytes as they are. libarchive's own conversions go through the locale,
// which in the C locale takes no character beyond ASCII.
std::string nameof(archive_entry* header) {
  if (const char* utf8 = archive_entry_pathname_utf8(header)) {
    return utf8;
  }
  if (const wchar_t* wide = archive_entry_pathname_w(header)) {
    return utf8of(wide);
  }
  const char* bytes = archive_entry_pathname(header);
  return bytes ? bytes : "";
}

// Spools the data of the member at the reading position; its size.
int64_t spooldata(archive* handle, tspool& spool) {
  const int64_t start = spool.size();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    la_ssize_t got = archive_read_data(handle, buffer.data(), buffer.size());
    if (got < 0) {
      throw std::runtime_error(archiveerror(handle));
    }
    if (got == 0) {
      return spool.size() - start;
    }
    spool.append(buffer.data(), static_cast<size_t>(got));
  }
}

} // namespace

tforeignarchive readlibarchive(const std::string& path, tspool& spool) {
  tutf8locale utf8;
  std::unique_ptr<archive, tarchivefree> handle(archive_read_new());
  archive_read_support_filter_all(handle.get());
  archive_read_support_format_all(handle.get());
  if (archive_read_open_filename(handle.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    throw std::runtime_error(archiveerror(handle.get()));
  }
  tforeignarchive result;
  archive_entry* header = nullptr;
  for (;;) {
    int status = archive_read_next_header(handle.get(), &header);
    if (status == ARCHIVE_EOF) {
      break;
    }
    if (status < ARCHIVE_WARN) {
      throw std::runtime_error(archiveerror(handle.get()));
    }
    tforeignmember member;
    member.name = nameof(header);
    const uint32_t type = archive_entry_filetype(header);
    if (archive_entry_hardlink(header)) {
      result.leftout.push_back({member.name, std::string("a hard link to ") +
                                                 archive_entry_hardlink(header) +
                                                 "; PCK holds files only"});
      continue;
    }
    if (type == AE_IFDIR) {
      member.directory = true;
      result.members.push_back(std::move(member));
      continue;
    }
    if (type != AE_IFREG) {
      result.leftout.push_back({member.name, kindreason(type)});
      continue;
    }
    if (const uint32_t mode = archive_entry_mode(header); mode & specialbits) {
      result.leftout.push_back(
          {member.name, "mode " + octal(mode) + " not kept (PCK holds no permissions)"});
    }
    tcarryentry& entry = member.entry;
    entry.write.name = member.name;
    entry.shown = member.name;
    entry.write.method = tpckmethod::smaller;
    entry.source.kind = tcarrysource::spooled;
    entry.source.path = spool.path();
    entry.source.offset = spool.size();
    entry.write.size = spooldata(handle.get(), spool);
    result.members.push_back(std::move(member));
  }
  return result;
}

namespace {

// The archive being written, in a file that takes its name only when it is whole.
struct tsink {
  tatomicfile* file = nullptr;
  int64_t position = 0;
};

la_ssize_t sinkwrite(archive*, void* state, const void* data, size_t count) {
  auto& sink = *static_cast<tsink*>(state);
  try {
    sink.file->writeat(sink.position, data, count);
  } catch (const std::exception&) {
    return -1;
  }
  sink.position += static_cast<int64_t>(count);
  return static_cast<la_ssize_t>(count);
}

void check(archive* handle, int status) {
  if (status < ARCHIVE_WARN) {
    throw std::runtime_error(archiveerror(handle));
  }
}

void setcompression(archive* handle, tcompression compression) {
  switch (compression) {
  case tcompression::none:
    return;
  default:
    // Compressed output is not padded to tar's blocks: zstd's readers take padding for data.
    check(handle, archive_write_set_bytes_in_last_block(handle, 1));
    break;
  }
  switch (compression) {
  case tcompression::none:
    return;
  case tcompression::gzip:
    check(handle, archive_write_add_filter_gzip(handle));
    return;
  case tcompression::xz:
    check(handle, archive_write_add_filter_xz(handle));
    return;
  case tcompression::zstd:
    check(handle, archive_write_add_filter_zstd(handle));
    return;
  }
}

// Writes the data of an entry; raises std::runtime_error for damaged or short data.
void writedata(archive* handle, const tpckarchive& pck, const tentry& entry,
               const std::string& path, tprogresscounter& progress) {
  std::vector<char> buffer(1 << 20);
  int64_t total = 0;
  try {
    std::unique_ptr<tentryreader> reader = pck.openentry(entry.index);
    while (size_t got = reader->read(buffer.data(), buffer.size())) {
      if (archive_write_data(handle, buffer.data(), got) < 0) {
        throw std::runtime_error(archiveerror(handle));
      }
      total += static_cast<int64_t>(got);
      progress.copied(static_cast<int64_t>(got));
    }
  } catch (const tpckerror& damaged) {
    throw std::runtime_error(path + ": " + damaged.reason());
  }
  if (total != entry.size) {
    throw std::runtime_error(path + ": truncated");
  }
}

} // namespace

void writetar(const tpckarchive& pck, const tpckfiles& files, const std::string& out,
              tcompression compression, int64_t modified, tprogresscounter& progress) {
  tatomicfile file(out);
  tsink sink{&file, 0};
  std::unique_ptr<archive, twritefree> handle(archive_write_new());
  check(handle.get(), archive_write_set_format_pax_restricted(handle.get()));
  setcompression(handle.get(), compression);
  check(handle.get(),
        archive_write_open2(handle.get(), &sink, nullptr, sinkwrite, nullptr, nullptr));
  for (const auto& [path, index] : files.files) {
    const tentry& entry = pck.entries()[static_cast<size_t>(index)];
    std::unique_ptr<archive_entry, tentryfree> header(archive_entry_new());
    // The name's bytes as they are (UTF-8): the conversions from the locale's encoding would
    // fail in the C locale.
    archive_entry_copy_pathname(header.get(), path.c_str());
    archive_entry_set_filetype(header.get(), AE_IFREG);
    archive_entry_set_perm(header.get(), 0644);
    archive_entry_set_size(header.get(), entry.size);
    archive_entry_set_mtime(header.get(), static_cast<time_t>(modified), 0);
    check(handle.get(), archive_write_header(handle.get(), header.get()));
    writedata(handle.get(), pck, entry, path, progress);
    progress.entrydone();
  }
  check(handle.get(), archive_write_close(handle.get()));
  file.commit();
}
