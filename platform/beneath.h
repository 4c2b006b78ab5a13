// Directories and files reached below a directory held open, never through a symbolic link and
// never outside it, whatever another process does to the tree in the meantime: every step is
// taken relative to a descriptor, one that was reached the same way.
#pragma once

#include <string>

#include "platform/filestream.h"
#include "platform/filetree.h"

namespace pckx {

// Opens the directory at path (a symbolic link to one counts: the path is the caller's choice),
// for use as the start of the calls below; 0, else the errno.
int openroot(const std::string& path, tfiledescriptor& dir);

// Opens the directory at relative ("a/b/c": no empty, "." or ".." component) below dir, following
// no symbolic link: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it,
// one component at a time with O_NOFOLLOW otherwise. 0, else the errno: ELOOP or ENOTDIR where
// a symbolic link or another file that is no directory stands on the way, ENOENT where nothing
// does.
int openbeneath(int dir, const std::string& relative, tfiledescriptor& opened);
// The same, one component at a time, whatever the kernel has: what openbeneath falls back to.
int walkbeneath(int dir, const std::string& relative, tfiledescriptor& opened);

// Where openbeneath(dir, relative) stopped: the first leading part of relative that is no
// directory, and what it is (its links not followed). False when every component is one.
bool blockedbeneath(int dir, const std::string& relative, std::string& part, tfilekind& kind);

// The status of name in dir, a final symbolic link itself; 0, else the errno.
int statat(int dir, const std::string& name, tfilestatus& status);

// Makes the directory name in dir (0777 less the umask); 0, else the errno.
int makedirectoryat(int dir, const std::string& name);

} // namespace pckx
