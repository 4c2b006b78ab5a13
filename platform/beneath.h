// Directories and files reached below a directory held open, never through a symbolic link and
// never outside it, whatever another process does to the tree in the meantime: every step is
// taken relative to a directory handle, one that was reached the same way.
#pragma once

#include <string>

#include "platform/filehandle.h"
#include "platform/filetree.h"
#include "platform/syserror.h"

namespace pckx {

// Opens the directory at path (a symbolic link to one counts: the path is the caller's choice),
// for use as the start of the calls below; the failure, or none.
tsyserror openroot(const std::string& path, tfilehandle& dir);

// Opens the directory at relative ("a/b/c": no empty, "." or ".." component) below dir, following
// no symbolic link: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it,
// one component at a time with O_NOFOLLOW otherwise. The failure, or none: of the kind
// symboliclink or notdirectory where a symbolic link or another file that is no directory stands
// on the way, notfound where nothing does.
tsyserror openbeneath(const tfilehandle& dir, const std::string& relative, tfilehandle& opened);
// The same, one component at a time, whatever the kernel has: what openbeneath falls back to.
tsyserror walkbeneath(const tfilehandle& dir, const std::string& relative, tfilehandle& opened);

// Where openbeneath(dir, relative) stopped: the first leading part of relative that is no
// directory, and what it is (its links not followed). False when every component is one.
bool blockedbeneath(const tfilehandle& dir, const std::string& relative, std::string& part,
                    tfilekind& kind);

// The status of name in dir, a final symbolic link itself; the failure, or none.
tsyserror statat(const tfilehandle& dir, const std::string& name, tfilestatus& status);

// Makes the directory name in dir (0777 less the umask); the failure, or none.
tsyserror makedirectoryat(const tfilehandle& dir, const std::string& name);

} // namespace pckx
