// Files of the run under temporary names, which are renamed into place once complete. The
// process keeps a list of them, so that a run ended by a signal removes them first
// (removetemporaries), and none is left half written beside the files it was to replace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/filehandle.h"
#include "platform/filestream.h"
#include "platform/syserror.h"

namespace pckx {

class ttemporaryfile {
public:
  // Creates a new, empty file for reading and writing in the directory dir (held open while the
  // file lives), named stem followed by six random letters and digits, with mode 0666 less the
  // umask; a name that exists already (also a symbolic link) is never opened. shown says what
  // the file becomes, for the message of an ending signal. nullptr and the failure in error when
  // it cannot be created.
  static std::unique_ptr<ttemporaryfile> create(const tfilehandle& dir, const std::string& stem,
                                                std::string shown, tsyserror& error);
  // The same in the current directory (stem may lead to another one).
  static std::unique_ptr<ttemporaryfile> create(const std::string& stem, std::string shown,
                                                tsyserror& error);
  // The same under name itself, which must not exist yet (a failure of the kind exists when
  // anything stands there): the file is removed again unless kept.
  static std::unique_ptr<ttemporaryfile>
  createnamed(const tfilehandle& dir, const std::string& name, std::string shown, tsyserror& error);
  ttemporaryfile(const ttemporaryfile&) = delete;
  ttemporaryfile& operator=(const ttemporaryfile&) = delete;
  // Removes the file unless it was renamed.
  ~ttemporaryfile();

  // The open file; the caller may take it over.
  tfilehandle& file() { return file_; }
  const std::string& name() const { return name_; }

  // Renames the file to name in its directory; with replace, a file other than a directory
  // that stands there is replaced, else the rename fails (a failure of the kind exists). The
  // failure, or none; on success the file is no longer temporary.
  tsyserror renameto(const std::string& name, bool replace);
  // Puts the file in place of name, which may hold a file or not: at every moment name holds the
  // old file or this one. Where name exists, the two are exchanged and the old file removed:
  // some file systems (ext4) write out the whole of a file renamed over another before the
  // rename returns, which exchanging does not ask for. The failure (of the kind isdirectory for
  // a directory at name, which stays), or none; on success the file is no longer temporary.
  tsyserror replace(const std::string& name);
  // Keeps the file as it is, under its name; it is no longer temporary.
  void keep();
  // Removes the file now.
  void remove();

private:
  explicit ttemporaryfile(const tfilehandle* dir) : dir_(dir) {}
  static std::unique_ptr<ttemporaryfile> createin(const tfilehandle* dir, const std::string& stem,
                                                  std::string shown, tsyserror& error);
  // Creates the file under name; false with error set when that failed (also when name exists).
  bool open(const std::string& name, std::string shown, tsyserror& error);

  const tfilehandle* dir_; // nullptr: the current directory
  std::string name_;
  tfilehandle file_;
  size_t id_ = 0; // in the process's list; 0 once renamed or removed
};

// A directory made ahead of its turn, for files made ahead (also temporary files) that are not
// the run's yet: on the same list until kept, so that an ending signal removes it, after the
// files made in it.
class ttemporarydirectory {
public:
  // Makes the directory name in dir (held open while it lives), where nothing stands; nullptr
  // and the failure in error when it cannot be made.
  static std::unique_ptr<ttemporarydirectory> create(const tfilehandle& dir,
                                                     const std::string& name, tsyserror& error);
  ttemporarydirectory(const ttemporarydirectory&) = delete;
  ttemporarydirectory& operator=(const ttemporarydirectory&) = delete;
  // Removes the directory unless kept (when it is empty).
  ~ttemporarydirectory();

  // Keeps the directory; it is no longer temporary.
  void keep();
  // Removes the directory now, when it is empty.
  void remove();

private:
  explicit ttemporarydirectory(const tfilehandle& dir) : dir_(dir) {}

  const tfilehandle& dir_;
  std::string name_;
  size_t id_ = 0; // in the process's list; 0 once kept or removed
};

// Removes every temporary file and directory of the process, the newest first, and makes every
// later attempt to create, rename or remove one wait for ever: for the thread that ends the
// process on a signal, which must exit next. What the files were to become, as given to their
// constructors, oldest first; none for those given no name to show (files made ahead of their
// turn, which no one was waiting for yet).
std::vector<std::string> removetemporaries();

} // namespace pckx
