#!/usr/bin/env bash
# The platform wall: what is the operating system's stays in platform/'s sources. Fails (exit 1,
# one "file:line: what" per finding) where a C or C++ source outside platform/, tests/ and bench/
#   - includes a system header of POSIX or Linux (<unistd.h>, <fcntl.h>, <sys/...>, <cerrno>,
#     <signal.h>, <dirent.h>, <fnmatch.h>, <iconv.h>, <locale.h>, ...) or platform's own
#     "platform/native.h";
#   - names an errno constant (ENOENT, EPIPE, ...) or errno itself;
#   - calls the system directly (::open, ::dup, ::close, ..., isatty, ioctl, getrandom, iconv,
#     fnmatch, setlocale, ...);
# and where a header of platform/ (its interface) includes one of those headers.
# Comments, string literals and character literals are not looked at. Exit 0 when nothing is
# found. Run from anywhere: bash scripts/platformcheck.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The sources: git's (tracked and new, not ignored) where this is a checkout, else every source
# outside the build directories.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard -z; }
else
  list() {
    find . \( -path './build*' -o -path './cmake-build*' -o -path './.git' \) -prune -o \
      -type f -print0 | sed -z 's|^\./||'
  }
fi

sources=()
while IFS= read -r -d '' file; do
  case "$file" in
  platform/native.h | tests/* | bench/*) continue ;;
  platform/*.h) ;;
  platform/*) continue ;;
  *.c | *.cc | *.cpp | *.cxx | *.h | *.hh | *.hpp | *.hxx | *.inl | *.ipp) ;;
  *) continue ;;
  esac
  if [ -f "$file" ]; then
    sources+=("$file")
  fi
done < <(list | sort -z)

if [ ${#sources[@]} -eq 0 ]; then
  exit 0
fi

awk '
BEGIN {
  headers = "^(unistd\\.h|fcntl\\.h|sys/.*|cerrno|errno\\.h|signal\\.h|csignal|dirent\\.h|" \
            "fnmatch\\.h|glob\\.h|iconv\\.h|locale\\.h|clocale|langinfo\\.h|poll\\.h|" \
            "pthread\\.h|spawn\\.h|syslog\\.h|termios\\.h|pty\\.h|pwd\\.h|grp\\.h|dlfcn\\.h|" \
            "sched\\.h|semaphore\\.h|libgen\\.h|wordexp\\.h|utime\\.h|strings\\.h|netdb\\.h|" \
            "ifaddrs\\.h|mntent\\.h|malloc\\.h|ftw\\.h|fts\\.h|aio\\.h|mqueue\\.h|" \
            "netinet/.*|arpa/.*|net/.*|linux/.*|asm/.*|asm-generic/.*|bits/.*|" \
            "platform/native\\.h)$"
  n = split("E2BIG EACCES EADDRINUSE EADDRNOTAVAIL EADV EAFNOSUPPORT EAGAIN EALREADY EBADE " \
            "EBADF EBADFD EBADMSG EBADR EBADRQC EBADSLT EBFONT EBUSY ECANCELED ECHILD ECHRNG " \
            "ECOMM ECONNABORTED ECONNREFUSED ECONNRESET EDEADLK EDEADLOCK EDESTADDRREQ EDOM " \
            "EDOTDOT EDQUOT EEXIST EFAULT EFBIG EHOSTDOWN EHOSTUNREACH EHWPOISON EIDRM EILSEQ " \
            "EINPROGRESS EINTR EINVAL EIO EISCONN EISDIR EISNAM EKEYEXPIRED EKEYREJECTED " \
            "EKEYREVOKED EL2HLT EL2NSYNC EL3HLT EL3RST ELIBACC ELIBBAD ELIBEXEC ELIBMAX ELIBSCN " \
            "ELNRNG ELOOP EMEDIUMTYPE EMFILE EMLINK EMSGSIZE EMULTIHOP ENAMETOOLONG ENAVAIL " \
            "ENETDOWN ENETRESET ENETUNREACH ENFILE ENOANO ENOBUFS ENOCSI ENODATA ENODEV ENOENT " \
            "ENOEXEC ENOKEY ENOLCK ENOLINK ENOMEDIUM ENOMEM ENOMSG ENONET ENOPKG ENOPROTOOPT " \
            "ENOSPC ENOSR ENOSTR ENOSYS ENOTBLK ENOTCONN ENOTDIR ENOTEMPTY ENOTNAM " \
            "ENOTRECOVERABLE ENOTSOCK ENOTSUP ENOTTY ENOTUNIQ ENXIO EOPNOTSUPP EOVERFLOW " \
            "EOWNERDEAD EPERM EPFNOSUPPORT EPIPE EPROTO EPROTONOSUPPORT EPROTOTYPE ERANGE " \
            "EREMCHG EREMOTE EREMOTEIO ERESTART ERFKILL EROFS ESHUTDOWN ESOCKTNOSUPPORT ESPIPE " \
            "ESRCH ESRMNT ESTALE ESTRPIPE ETIME ETIMEDOUT ETOOMANYREFS ETXTBSY EUCLEAN EUNATCH " \
            "EUSERS EWOULDBLOCK EXDEV EXFULL errno", names, " ")
  for (i = 1; i <= n; i++) {
    errnames[names[i]] = 1
  }
  # Called as ::name( (the global namespace: the system, not a function of the project).
  qualified = "^(open|openat|openat2|creat|close|dup|dup2|dup3|read|write|pread|pwrite|" \
              "readv|writev|lseek|fstat|fstatat|stat|lstat|statx|access|faccessat|fcntl|" \
              "ioctl|isatty|mkdir|mkdirat|rmdir|unlink|unlinkat|rename|renameat|renameat2|" \
              "link|linkat|symlink|symlinkat|readlink|readlinkat|truncate|ftruncate|fsync|" \
              "fdatasync|mmap|munmap|madvise|pipe|pipe2|splice|sendfile|copy_file_range|" \
              "opendir|fdopendir|readdir|closedir|realpath|getcwd|chdir|fchdir|umask|" \
              "kill|raise|signal|sigaction|fork|vfork|execv|execvp|execve|execl|execlp|" \
              "waitpid|wait4|poll|select|syscall|sysconf|getpid|getuid|getgid)$"
  # Called by any name: these are the system functions, whatever the namespace.
  anywhere = "^(isatty|ioctl|getrandom|getentropy|iconv|iconv_open|iconv_close|fnmatch|glob|" \
             "globfree|setlocale|newlocale|uselocale|freelocale|sigaction|sigprocmask|" \
             "pthread_sigmask|signalfd|eventfd|posix_spawn|posix_spawnp|syslog|openlog|" \
             "strerror|strerror_r|perror|mallopt)$"
  found = 0
}
FNR == 1 { incomment = 0 }
{
  line = $0
  # What a block comment that began on an earlier line still hides.
  if (incomment) {
    end = index(line, "*/")
    if (end == 0) {
      next
    }
    line = substr(line, end + 2)
    incomment = 0
  }
  raw = line
  # Literals first (a "//" or "/*" inside one is no comment), then comments.
  gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
  gsub(/\x27([^\x27\\]|\\.)*\x27/, "\x27\x27", line)
  while ((start = index(line, "/*")) > 0) {
    rest = substr(line, start + 2)
    end = index(rest, "*/")
    if (end == 0) {
      line = substr(line, 1, start - 1)
      incomment = 1
      break
    }
    line = substr(line, 1, start - 1) " " substr(rest, end + 2)
  }
  sub(/\/\/.*/, "", line)

  if (match(raw, /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]+[>"]/)) {
    spelled = substr(raw, RSTART, RLENGTH)
    sub(/^[ \t]*#[ \t]*include[ \t]*/, "", spelled)
    header = substr(spelled, 2, length(spelled) - 2)
    if (header ~ headers) {
      printf "%s:%d: includes %s\n", FILENAME, FNR, spelled
      found = 1
    }
    next
  }

  # Of the headers of platform only what they include.
  if (FILENAME ~ /^platform\//) {
    next
  }
  # Every word, with what stands before it on the line and after it.
  offset = 0
  while (match(substr(line, offset + 1), /[A-Za-z_][A-Za-z0-9_]*/)) {
    word = substr(line, offset + RSTART, RLENGTH)
    before = substr(line, 1, offset + RSTART - 1)
    offset += RSTART + RLENGTH - 1
    after = substr(line, offset + 1)
    if (word in errnames) {
      printf "%s:%d: names %s\n", FILENAME, FNR, word
      found = 1
      continue
    }
    if (after !~ /^[ \t]*\(/) {
      continue
    }
    if (word ~ anywhere && before !~ /(\.|->)[ \t]*$/) {
      printf "%s:%d: calls %s\n", FILENAME, FNR, word
      found = 1
    } else if (word ~ qualified && before ~ /(^|[^A-Za-z0-9_:>])::[ \t]*$/) {
      printf "%s:%d: calls ::%s\n", FILENAME, FNR, word
      found = 1
    }
  }
}
END {
  if (found) {
    print "platformcheck: the system is reached through platform/ only (see above)" > "/dev/stderr"
  }
  exit found
}
' "${sources[@]}"
