// What each system's sources (posix/, windows/) give platform's shared sources, which decide the
// rest once for every system. For platform's own sources only; no system header here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/filehandle.h"
#include "platform/filetree.h"
#include "platform/syserror.h"

namespace pckx {

// One read of at most count bytes of file at position (retried where the system was
// interrupted): the number read, 0 at the end of the file, or -1 with the failure in error.
int32_t readonceat(const tfilehandle& file, int64_t position, char* buffer, int32_t count,
                   tsyserror& error);
// Reads count bytes of file at position unless the file ends first: the number read, with the
// failure in error where a read failed (platform/filestream.cpp).
int32_t readfull(const tfilehandle& file, int64_t position, char* buffer, int32_t count,
                 tsyserror& error);
// The size of the open file, 0 where it cannot be told.
int64_t filesize(const tfilehandle& file);
// Sets identity to what tells the open file apart from others; false where it cannot be told.
bool fileidentity(const tfilehandle& file, tfileidentity& identity);

// Fills size bytes from the system's generator; false where it could not.
bool systemrandombytes(unsigned char* out, size_t size);
// The process's number, which tells it from others for a seed.
uint64_t processnumber();

// The characters that end a directory's name in a path.
extern const char pathseparators[];

// The letters and digits of temporary files' names.
extern const char temporaryletters[];

// Whether path matches pattern as fnmatch(3) matches without flags in a UTF-8 locale.
bool matchpattern(const std::string& pattern, const std::string& path);

namespace stdstreams {
// Writes all of text to standard output (or standard error); the failure, of the kind nospace
// when nothing could be written.
tsyserror writeall(bool error, std::string_view text);
// Writes what it can of pending to standard output without waiting for a reader, for a process
// about to end.
void writebeforeexit(std::string& pending);
} // namespace stdstreams

} // namespace pckx
