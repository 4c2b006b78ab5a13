/*
 * Turns failed system calls into numbered errors and the texts shown for them. ioerrorof maps a
 * system error to a code, ioerrormessage gives that code's fixed English text, and EInOutError
 * carries both along with a reason in the system's words. Each exception also records an address
 * within its image, and escapingerrortext combines class, module, address and message into the
 * final report.
 */
#include "platform/exceptions.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/native.h"
#ifndef _WIN32
#include <cerrno>
#endif

namespace pckx {

// Set by the linker in every program and shared library: the first byte of its own image.
#ifdef _WIN32
extern "C" const char __ImageBase;
#define imagestart __ImageBase
#else
// Hidden visibility binds the name to the image it is linked into, so a shared library measures
// from its own start and not the program's.
extern "C" const char __ehdr_start __attribute__((visibility("hidden")));
#define imagestart __ehdr_start
#endif

// Subtracting the image's start makes the result independent of where the image was loaded:
// 0x7f0000002234 in an image at 0x7f0000000000 gives 0x2234.
uint32_t raiseaddress(const void* returnaddress) {
  auto offset =
      reinterpret_cast<uintptr_t>(returnaddress) - reinterpret_cast<uintptr_t>(&imagestart);
  return static_cast<uint32_t>(offset);
}

// Must not be inlined: the return address would then be that of the function around it, not of the
// code that called the constructor.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)),
      address_(raiseaddress(__builtin_extract_return_addr(__builtin_return_address(0)))) {}

EInOutError::EInOutError(int32_t code) : Exception(ioerrormessage(code)), code_(code) {}

EInOutError::EInOutError(const char* call, const tsyserror& error, bool creating)
    : EInOutError(ioerrorof(error, creating)) {
  reason_ = std::string(call) + ": " + error.text();
  // Kept whole because the code merges causes: EPERM and EROFS both become 5, yet stay distinct
  // here.
  syserror_ = error;
}

EInOutError::EInOutError(int32_t code, std::string reason) : EInOutError(code) {
  reason_ = std::move(reason);
}

#ifdef _WIN32

namespace {

std::string systemtext(DWORD code) {
  return tsyserror::fromcode(static_cast<int>(code)).text();
}

} // namespace

std::string EInOutError::reason() const {
  if (!reason_.empty()) {
    return reason_;
  }
  switch (code_) {
  case ioerrorsharingviolation:
    return "the archive being read stands there";
  case ioerrordiskfull:
    return systemtext(ERROR_DISK_FULL);
  default:
    return systemtext(static_cast<DWORD>(code_));
  }
}

#else

std::string EInOutError::reason() const {
  if (!reason_.empty()) {
    return reason_;
  }
  switch (code_) {
  case ioerrorfilenotfound:
  case ioerrorinvalidfilename:
    return std::strerror(ENOENT);
  case ioerrortoomanyfiles:
    return std::strerror(EMFILE);
  case ioerroraccessdenied:
    return std::strerror(EACCES);
  case ioerrorsharingviolation:
    return "the archive being read stands there";
  case ioerrordiskfull:
    return std::strerror(ENOSPC);
  // Codes outside the table are taken as errno values, which is how ioerrorof passes on what it
  // does not map.
  default:
    return std::strerror(code_);
  }
}

#endif

EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}

std::string ioerrormessage(int32_t code) {
  switch (code) {
  case ioerrorfilenotfound:
    return "File not found";
  case ioerrorinvalidfilename:
    return "Invalid filename";
  case ioerrortoomanyfiles:
    return "Too many open files";
  case ioerroraccessdenied:
    return "File access denied";
  case ioerrordiskfull:
    return "Disk full";
  default:
    return "I/O error " + std::to_string(code);
  }
}

#ifdef _WIN32

// Windows's codes are the table's own (2, 3, 4, 5, 32 ...); a full disk is 101.
int32_t ioerrorof(const tsyserror& error, bool) {
  switch (error.code()) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ioerrordiskfull;
  default:
    return error.code();
  }
}

#else

int32_t ioerrorof(const tsyserror& error, bool creating) {
  const int err = error.code();
  switch (err) {
  case ENOENT:
    return creating ? ioerrorinvalidfilename : ioerrorfilenotfound;
  case ENOTDIR:
    return creating ? ioerrorinvalidfilename : ENOTDIR;
  case EMFILE:
  case ENFILE:
    return ioerrortoomanyfiles;
  case EACCES:
  case EPERM:
  case EROFS:
  case EISDIR:
    return ioerroraccessdenied;
  case ENOSPC:
  case EDQUOT:
    return ioerrordiskfull;
  default:
    return err;
  }
}

#endif

std::string escapingerrortext(const char* classname, const std::string& module, uint32_t address,
                              const std::string& message) {
  // Eight hex digits and the closing null: 0x2234 is printed as 00002234.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", address);
  std::string text = "Exception ";
  text += classname;
  text += " in module " + module + " at " + hex + ".\n" + message;
  // Adds the period that the fixed messages lack: "Disk full" becomes "Disk full."; an empty
  // message stays empty.
  if (!message.empty() && message.back() != '.') {
    text += '.';
  }
  text += "\r\n";
  return text;
}

} // namespace pckx
