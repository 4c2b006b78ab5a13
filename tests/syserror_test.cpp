// The failures of system calls as platform reports them: their kinds, their texts, the system
// error codes and messages they become, and handles that are duplicated and closed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/beneath.h"
#include "platform/exceptions.h"
#include "platform/filehandle.h"
#include "platform/syserror.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

// Different codes may share a kind, as ENOSPC and EDQUOT do, and codes without a kind of their own
// become other. The original code must survive either way, since the text is derived from it.
TEST(syserror, kindsfollowthesystemscodes) {
  const struct {
    int code;
    tsyskind kind;
  } cases[] = {
      {0, tsyskind::none},
      {ENOENT, tsyskind::notfound},
      {EEXIST, tsyskind::exists},
      {EISDIR, tsyskind::isdirectory},
      {ENOTDIR, tsyskind::notdirectory},
      {ELOOP, tsyskind::symboliclink},
      {EPIPE, tsyskind::brokenpipe},
      {ENOSPC, tsyskind::nospace},
      {EDQUOT, tsyskind::nospace},
      {EIO, tsyskind::io},
      {EACCES, tsyskind::other},
      {EMFILE, tsyskind::other},
  };
  // Code 0 runs through the same checks as the failures, so it must report no failure and still
  // give strerror's text for 0.
  for (const auto& c : cases) {
    tsyserror error = tsyserror::fromcode(c.code);
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(error.failed(), c.code != 0);
    EXPECT_EQ(static_cast<bool>(error), c.code != 0);
    EXPECT_EQ(error.text(), std::strerror(c.code));
  }
  EXPECT_FALSE(tsyserror().failed());
  EXPECT_EQ(tsyserror().kind(), tsyskind::none);
  // Errors can also be made from a kind alone, without a system call having failed; they must
  // count as failures, except for none.
  for (tsyskind kind :
       {tsyskind::notfound, tsyskind::exists, tsyskind::isdirectory, tsyskind::notdirectory,
        tsyskind::symboliclink, tsyskind::brokenpipe, tsyskind::nospace, tsyskind::io}) {
    EXPECT_EQ(tsyserror::of(kind).kind(), kind);
    EXPECT_TRUE(tsyserror::of(kind).failed());
  }
  EXPECT_FALSE(tsyserror::of(tsyskind::none).failed());
  // With no code given, the text has to come from the system code that stands for the kind.
  EXPECT_EQ(tsyserror::of(tsyskind::isdirectory).text(), std::strerror(EISDIR));
}

TEST(syserror, becomesthesamesystemerrorcodesandmessages) {
  const struct {
    int code;
    // The same failure can map differently by purpose: ENOENT is 2 when opening but 3 when
    // creating, and ENOTDIR keeps its own number when opening but is 3 when creating.
    int32_t opening;
    int32_t creating;
    const char* message; // of opening's code
  } cases[] = {
      {ENOENT, 2, 3, "File not found"},      {ENOTDIR, ENOTDIR, 3, nullptr},
      {EMFILE, 4, 4, "Too many open files"}, {ENFILE, 4, 4, "Too many open files"},
      {EACCES, 5, 5, "File access denied"},  {EPERM, 5, 5, "File access denied"},
      {EROFS, 5, 5, "File access denied"},   {EISDIR, 5, 5, "File access denied"},
      {ENOSPC, 101, 101, "Disk full"},       {EDQUOT, 101, 101, "Disk full"},
      {EPIPE, EPIPE, EPIPE, nullptr},        {ELOOP, ELOOP, ELOOP, nullptr},
  };
  for (const auto& c : cases) {
    const tsyserror error = tsyserror::fromcode(c.code);
    EXPECT_EQ(ioerrorof(error), c.opening) << c.code;
    EXPECT_EQ(ioerrorof(error, true), c.creating) << c.code;
    // Codes without a wording of their own fall back to the number, so on Linux, where EPIPE is
    // 32, the message is "I/O error 32".
    const std::string message = c.message ? c.message : "I/O error " + std::to_string(c.opening);
    EXPECT_EQ(ioerrormessage(ioerrorof(error)), message);
    // The exception carries two descriptions: the message follows the mapped code, while the
    // reason joins the operation to the system's text. EACCES thus gives code 5 and "File access
    // denied", with a reason starting "write: ".
    EInOutError raised("write", error);
    EXPECT_EQ(raised.code(), c.opening);
    EXPECT_EQ(raised.message(), message);
    EXPECT_EQ(raised.reason(), std::string("write: ") + std::strerror(c.code));
    EXPECT_EQ(raised.syserror().kind(), error.kind());
  }
  // Built from a mapped code only, the exception has no system error behind it, yet its reason
  // still finds the disk-full text, without an operation in front.
  EXPECT_EQ(EInOutError(ioerrordiskfull).syserror().kind(), tsyskind::none);
  EXPECT_EQ(EInOutError(ioerrordiskfull).reason(), std::strerror(ENOSPC));
}

TEST(filehandle, duplicatesandclosesonce) {
  tscratch scratch;
  tfilehandle none;
  EXPECT_FALSE(none.valid());
  // Closing a handle that holds nothing succeeds, which is also what makes the second close of
  // root below harmless.
  EXPECT_FALSE(none.close().failed());
  tfilehandle root;
  // Assertions rather than expectations here, because the later steps need an open directory.
  ASSERT_FALSE(openroot(scratch.path(), root).failed());
  ASSERT_TRUE(root.valid());
  tfilehandle copy;
  ASSERT_FALSE(root.duplicate(copy).failed());
  ASSERT_TRUE(copy.valid());
  EXPECT_FALSE(root.close().failed());
  EXPECT_FALSE(root.valid());
  EXPECT_FALSE(root.close().failed());
  // The copy is the same directory still.
  EXPECT_FALSE(makedirectoryat(copy, "made").failed());
  // Checked by path, independently of the handles, to show that the duplicate still refers to the
  // scratch directory after root was closed.
  EXPECT_TRUE(isdirectory(scratch / "made"));
  tfilehandle moved(std::move(copy));
  // The source is read after the move on purpose: it must have given up the directory, leaving
  // moved as its one holder.
  EXPECT_FALSE(copy.valid());
  EXPECT_TRUE(moved.valid());
  tfilestatus status;
  EXPECT_EQ(statat(moved, "missing", status).kind(), tsyskind::notfound);
  // Relies on "made" having been created through copy above, so the second attempt through moved
  // must report exists.
  EXPECT_EQ(makedirectoryat(moved, "made").kind(), tsyskind::exists);
}

} // namespace
