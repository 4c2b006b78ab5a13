// An archive as every pck command opens it: the file (or standard input, "-"), its recognition
// as a PCK archive and the loading of its entry table, each failure told as a diagnostic.
#pragma once

#include <memory>
#include <string>

#include "pckx/pckx.h"

class tarchive {
public:
  // Opens path ("-": standard input, used in place when it is a file, else spooled to a
  // temporary file first) and loads its table, names that are not UTF-8 decoded from
  // nameencoding (empty: Windows-1252); nullptr after a diagnostic ("pck: PATH: why") when the
  // file cannot be opened, is no PCK archive or has a damaged table.
  static std::unique_ptr<tarchive> open(const std::string& path,
                                        const std::string& nameencoding = "");

  // open in two steps, for a caller that opens on another thread and tells in its own order:
  // load tells nothing and gives the archive or the failure's text; told makes the archive of
  // what load gave, or tells its failure as open would and gives nullptr.
  struct tloaded {
    std::unique_ptr<pckx::tpckarchive> pck;
    std::string failure;
  };
  static tloaded load(const std::string& path, const std::string& nameencoding = "");
  static std::unique_ptr<tarchive> told(const std::string& path, tloaded loaded);

  const pckx::tpckarchive& pck() const { return *pck_; }
  const std::string& path() const { return path_; }

private:
  tarchive() = default;

  std::string path_;
  std::unique_ptr<pckx::tpckarchive> pck_;
};
