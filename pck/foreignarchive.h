// What pck convert and the formats it converts share: an archive of another format as read for
// conversion to PCK, the spool its data go to, and a PCK archive's files as another format takes
// them. Each format has its files: convertzip (libzip) and converttar (libarchive).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pck/carry.h"
#include "pckx/pckx.h"

// What the source holds that the result cannot: the path and why.
struct tleftout {
  std::string path;
  std::string reason;
};

// A member of an archive of another format, read for conversion to PCK.
struct tforeignmember {
  std::string name; // as the source holds it
  bool directory = false;
  tcarryentry entry; // for a file: how it is written and where its data come from
};

// An archive of another format as read for conversion to PCK. The readers hand on what PCK
// cannot hold (links, devices, modes beyond read and write, encrypted members) in leftout;
// names are judged afterwards, in one place, for every format.
struct tforeignarchive {
  std::vector<tforeignmember> members; // in the source's order
  std::vector<tleftout> leftout;
  std::unique_ptr<tcarrystreams> streams; // for entries whose source is a stream
};

// A file beside the output that the data of members are appended to, removed at the end.
class tspool {
public:
  explicit tspool(const std::string& beside);
  ~tspool();
  tspool(const tspool&) = delete;
  tspool& operator=(const tspool&) = delete;
  // Appends count bytes; raises esystemerror.
  void append(const void* data, size_t count);
  int64_t size() const { return size_; }
  const std::string& path() const;

private:
  struct tfile;
  std::unique_ptr<tfile> file_;
  int64_t size_ = 0;
};

// A PCK archive's files as another format takes them: local path (UTF-8) and index, in
// extraction order, with what cannot go.
struct tpckfiles {
  std::vector<std::pair<std::string, int32_t>> files;
  std::vector<tleftout> leftout;
};
tpckfiles pckfiles(const pckx::tpckarchive& archive);

enum class tcompression : uint8_t { none, gzip, xz, zstd };
