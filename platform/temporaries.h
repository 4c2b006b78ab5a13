// Files of the run under temporary names, which are renamed into place once complete. The
// process keeps a list of them, so that a run ended by a signal removes them first
// (removetemporaries), and none is left half written beside the files it was to replace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/filestream.h"

namespace pckx {

class ttemporaryfile {
public:
  // Creates a new, empty file for reading and writing in the directory dir (a descriptor, or
  // AT_FDCWD), named stem followed by six random letters and digits, with mode 0666 less the
  // umask; a name that exists already (also a symbolic link) is never opened. shown says what
  // the file becomes, for the message of an ending signal. nullptr and the errno in error when
  // it cannot be created.
  static std::unique_ptr<ttemporaryfile> create(int dir, const std::string& stem, std::string shown,
                                                int& error);
  // The same under name itself, which must not exist yet (EEXIST when anything stands there):
  // the file is removed again unless kept.
  static std::unique_ptr<ttemporaryfile> createnamed(int dir, const std::string& name,
                                                     std::string shown, int& error);
  ttemporaryfile(const ttemporaryfile&) = delete;
  ttemporaryfile& operator=(const ttemporaryfile&) = delete;
  // Removes the file unless it was renamed.
  ~ttemporaryfile();

  // The open file; the caller may take it over.
  tfiledescriptor& file() { return fd_; }
  const std::string& name() const { return name_; }

  // Renames the file to name in its directory; with replace, a file other than a directory
  // that stands there is replaced, else the rename fails with EEXIST. 0, else the errno; on
  // success the file is no longer temporary.
  int renameto(const std::string& name, bool replace);
  // Puts the file in place of name, which may hold a file or not: at every moment name holds the
  // old file or this one. Where name exists, the two are exchanged and the old file removed:
  // some file systems (ext4) write out the whole of a file renamed over another before the
  // rename returns, which exchanging does not ask for. 0, else the errno (EISDIR for a
  // directory at name, which stays); on success the file is no longer temporary.
  int replace(const std::string& name);
  // Keeps the file as it is, under its name; it is no longer temporary.
  void keep();
  // Removes the file now.
  void remove();

private:
  explicit ttemporaryfile(int dir) : dir_(dir) {}
  // Creates the file under name; false when name exists (EEXIST), else with error set when failed.
  bool open(const std::string& name, std::string shown, int& error);

  int dir_;
  std::string name_;
  tfiledescriptor fd_;
  size_t id_ = 0; // in the process's list; 0 once renamed or removed
};

// Removes every temporary file of the process and makes every later attempt to create, rename
// or remove one wait for ever: for the thread that ends the process on a signal, which must exit
// next. What the files were to become, as given to their constructors.
std::vector<std::string> removetemporaries();

} // namespace pckx
