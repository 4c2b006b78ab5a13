// Exception classes of the system and the text printed for an error that ends the run.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/syserror.h"

namespace pckx {

// The general exception class: a fixed English message and the address of the raising code.
class Exception : public std::exception {
public:
  explicit Exception(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  virtual const char* classname() const { return "Exception"; }
  // Offset of the raising code within the program, low 32 bits.
  uint32_t address() const { return address_; }

private:
  std::string message_;
  uint32_t address_;
};

// A failed file or console operation; the message follows from the system error code.
//
// Besides the fixed message, the error may carry a reason in the words of the system: the call
// that failed and the system's text for its failure ("write: No space left on device"), or a text
// of its own for a failure that is no system call's. pck shows that reason; pckextract shows the
// fixed message only.
class EInOutError : public Exception {
public:
  explicit EInOutError(int32_t code);
  // The failure error of the system call call; the code is ioerrorof's.
  EInOutError(const char* call, const tsyserror& error, bool creating = false);
  // A failure with the given code and reason.
  EInOutError(int32_t code, std::string reason);
  const char* classname() const override { return "EInOutError"; }
  int32_t code() const { return code_; }
  // The reason in the system's words, or the fixed message's equivalent in them when the error
  // was raised with a code only.
  std::string reason() const;
  // The system's failure behind the error; none when it was raised with a code.
  const tsyserror& syserror() const { return syserror_; }

private:
  int32_t code_;
  std::string reason_;
  tsyserror syserror_;
};

class EOutOfMemory : public Exception {
public:
  EOutOfMemory();
  const char* classname() const override { return "EOutOfMemory"; }
};

// System error codes of failed file and console operations.
enum ioerrorcode : int32_t {
  ioerrorfilenotfound = 2,
  ioerrorinvalidfilename = 3,
  ioerrortoomanyfiles = 4,
  ioerroraccessdenied = 5,
  ioerrorsharingviolation = 32, // the file is open elsewhere in a way that forbids this use
  ioerrordiskfull = 101,
};

// Message of an I/O error code: "File not found", ..., "I/O error %d".
std::string ioerrormessage(int32_t code);

// The system error code of a failed operation. creating: the operation created an output file,
// where a missing directory counts as an invalid file name.
int32_t ioerrorof(const tsyserror& error, bool creating = false);

// "Exception %s in module %s at %p.\n%s%s" followed by CR LF.
std::string escapingerrortext(const char* classname, const std::string& module, uint32_t address,
                              const std::string& message);

// Address of the caller's caller within the program, low 32 bits.
uint32_t raiseaddress(const void* returnaddress);

} // namespace pckx
