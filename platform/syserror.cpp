#include "platform/syserror.h"

#include <cerrno>
#include <cstring>

#include "platform/native.h"

namespace pckx {

namespace {

tsyskind kindofcode(int code) {
  switch (code) {
  case 0:
    return tsyskind::none;
  case ENOENT:
    return tsyskind::notfound;
  case EEXIST:
    return tsyskind::exists;
  case EISDIR:
    return tsyskind::isdirectory;
  case ENOTDIR:
    return tsyskind::notdirectory;
  case ELOOP:
    return tsyskind::symboliclink;
  case EPIPE:
    return tsyskind::brokenpipe;
  case ENOSPC:
  case EDQUOT:
    return tsyskind::nospace;
  case EIO:
    return tsyskind::io;
  default:
    return tsyskind::other;
  }
}

int codeofkind(tsyskind kind) {
  switch (kind) {
  case tsyskind::none:
    return 0;
  case tsyskind::notfound:
    return ENOENT;
  case tsyskind::exists:
    return EEXIST;
  case tsyskind::isdirectory:
    return EISDIR;
  case tsyskind::notdirectory:
    return ENOTDIR;
  case tsyskind::symboliclink:
    return ELOOP;
  case tsyskind::brokenpipe:
    return EPIPE;
  case tsyskind::nospace:
    return ENOSPC;
  case tsyskind::io:
  case tsyskind::other:
    break;
  }
  return EIO;
}

} // namespace

tsyserror tsyserror::fromcode(int code) {
  tsyserror error;
  error.code_ = code;
  error.kind_ = kindofcode(code);
  return error;
}

tsyserror tsyserror::of(tsyskind kind) {
  return fromcode(codeofkind(kind));
}

std::string tsyserror::text() const {
  return std::strerror(code_);
}

tsyserror lastsyserror() {
  return tsyserror::fromcode(errno);
}

} // namespace pckx
