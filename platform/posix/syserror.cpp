// POSIX: failures are errno's codes, their words strerror's.
#include <cerrno>
#include <cstring>

#include "platform/native.h"
#include "platform/syscodes.h"

namespace pckx {

namespace {

// The first code of each kind is the one tsyserror::of gives.
constexpr tsyscode codes[] = {
    {ENOENT, tsyskind::notfound},
    {EEXIST, tsyskind::exists},
    {EISDIR, tsyskind::isdirectory},
    {ENOTDIR, tsyskind::notdirectory},
    {ELOOP, tsyskind::symboliclink},
    {EPIPE, tsyskind::brokenpipe},
    {ENOSPC, tsyskind::nospace},
    {EDQUOT, tsyskind::nospace},
    {EIO, tsyskind::io},
};

} // namespace

std::span<const tsyscode> syscodes() {
  return codes;
}

std::string tsyserror::text() const {
  return std::strerror(code_);
}

tsyserror lastsyserror() {
  return tsyserror::fromcode(errno);
}

} // namespace pckx
