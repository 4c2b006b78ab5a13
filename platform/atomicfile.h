// A file written under a temporary name beside its final name and renamed into place only when
// complete, so that the final name holds either its old file or the whole new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/filestream.h"
#include "platform/filetree.h"
#include "platform/inputfile.h"
#include "platform/temporaries.h"

namespace pckx {

class tatomicfile {
public:
  // Creates the temporary file ".NAME.XXXXXX" in NAME's directory, with mode 0666 less the
  // umask (platform/temporaries.h: an ending signal removes it); raises esystemerror.
  explicit tatomicfile(const std::string& name);
  tatomicfile(const tatomicfile&) = delete;
  tatomicfile& operator=(const tatomicfile&) = delete;
  // Removes the temporary file unless it has been committed.
  ~tatomicfile();

  // Writes count bytes at position; raises esystemerror (nospace for a write the system cut
  // short).
  void writeat(int64_t position, const void* data, size_t count);
  void truncate(int64_t size);
  // Copies count bytes of source from position from to position at, inside the system where it
  // can (copy_file_range), else through a buffer; the number copied, short only where source
  // ends. Raises esystemerror.
  int64_t copyfrom(const tinputfile& source, int64_t from, int64_t count, int64_t at);
  // Closes the file and renames it to the final name; raises esystemerror.
  void commit();

  const std::string& temporaryname() const { return temporary_; }
  tfileidentity identity() const { return identity_; }

private:
  std::string name_;
  std::string temporary_;
  std::unique_ptr<ttemporaryfile> file_;
  tfileidentity identity_;
};

} // namespace pckx
