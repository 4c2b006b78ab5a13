// The disk below a directory as pck extract writes it: nothing outside the directory, whatever
// stands in it or changes in it during the run, and no file under its name that holds less than
// its entry.
//
// Every directory is reached from the open directory at the root, following no symbolic link
// (platform/beneath.h): a link, or anything else that is no directory, standing where the
// archive needs a directory makes the files below it fail with a reason that names it.
//
// A file whose name is free is created under it with O_EXCL (never through a link, never over
// anything) and removed again when it fails, ends shorter than its entry, or the run ends on a
// signal (platform/temporaries.h keeps the list that the signal's thread removes). Where
// something stands at the name already (a file, a symbolic link, a FIFO, a socket, a device),
// the file is written under a temporary name in its directory and renamed over it once
// complete: nothing is written into or through what stood there, other hard links to an old
// file keep its contents, and a file that fails leaves what stood there as it was. With
// keepexisting nothing that stands is replaced. Writing under the name itself where it is free
// costs nothing over a plain create; a rename for every file was measured to cost a quarter
// more time on the real corpus.
//
// Files and directories may be made ahead of their turn (extraction/aheadwriter.h), only where
// nothing stands at their names. Until the run reaches them (keepahead) they stay on the list of
// temporaries, not shown, so that an ending signal leaves only what the run had reached, and
// written is told of a file made ahead once it is kept.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "extraction/output.h"
#include "platform/filestream.h"
#include "platform/syserror.h"
#include "platform/temporaries.h"

namespace pckx {

class tsafeoutput : public toutputside {
public:
  struct toptions {
    bool keepexisting = false;
    // Told each local path once its file is complete under its name, in the walk's order (on
    // the thread that closes the file, or for a file made ahead, the one that keeps it).
    std::function<void(const std::string& local)> written;
  };
  // root: the directory below which everything goes (it must exist), empty for the current
  // directory. Raises EInOutError when it cannot be opened.
  explicit tsafeoutput(const std::string& root, toptions options);
  tsafeoutput(const std::string& root) : tsafeoutput(root, toptions{}) {}

  void makedirectory(const std::string& local) override;
  std::unique_ptr<toutputfilebase> createfile(const std::string& local) override;
  bool exists(const std::string& local) override;

  bool writesahead() const override { return true; }
  std::unique_ptr<toutputfilebase> createahead(const std::string& local, std::span<char> buffer,
                                               bool& full) override;
  void removeahead(const std::string& local) override;
  bool makeahead(const std::string& local) override;
  void removeaheaddirectory(const std::string& local) override;
  void settleremovals() override;
  void keepahead(const std::string& local) override;

private:
  friend class tsafefile;
  friend class taheadfile;
  using tdirectory = std::shared_ptr<tfilehandle>;
  // What was made ahead and not reached yet, with the directory that holds it.
  struct tmadeahead {
    tdirectory dir;
    std::unique_ptr<ttemporaryfile> file;
    std::unique_ptr<ttemporarydirectory> directory;
  };
  // The directory at relative for files made ahead, from any thread; none when it cannot be
  // reached.
  tdirectory aheadparent(const std::string& relative);
  void holdahead(const std::string& local, tmadeahead made);
  tmadeahead takeahead(const std::string& local);
  // The directory that holds local, and local's last component; raises EInOutError, with a
  // reason that names what is in the way, when it cannot be reached.
  tdirectory parentof(const std::string& local, std::string& last);
  // Reached: the directory at relative (empty for the root).
  tsyserror reach(const std::string& relative, tdirectory& dir);

  tfilehandle root_;
  toptions options_;
  std::string lastpath_; // the directory reached last, kept for the files that follow in it
  tdirectory last_;
  std::unique_ptr<char[]> buffer_;

  std::string rootpath_;
  std::mutex aheadmutex_; // for the two below
  std::map<std::string, tmadeahead> madeahead_;
  std::map<std::string, tdirectory> aheaddirs_; // reached for files made ahead in this run
};

} // namespace pckx
