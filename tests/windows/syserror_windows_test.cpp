// The Windows platform's own cases: GetLastError codes as kinds and as the system error codes of
// the messages, the sharing violation on the archive being read, and paths past MAX_PATH.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/syserror.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

// Each row sends a code through fromcode, then checks its kind, the number ioerrorof gives and the
// message for that number. The two disk-full codes, 39 and 112, both come out as 101, so they
// share one message; the other rows keep their own number.
TEST(windowssyserror, codesgivekindsandthemessagesoftheirtable) {
  const struct {
    DWORD code;
    tsyskind kind;
    int32_t ioerror;
    // A number without wording of its own is expected as "I/O error" and the number, as for 32 or
    // 183.
    const char* message;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, tsyskind::notfound, 2, "File not found"},
      {ERROR_PATH_NOT_FOUND, tsyskind::notfound, 3, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, tsyskind::other, 4, "Too many open files"},
      {ERROR_ACCESS_DENIED, tsyskind::other, 5, "File access denied"},
      {ERROR_SHARING_VIOLATION, tsyskind::other, 32, "I/O error 32"},
      {ERROR_HANDLE_DISK_FULL, tsyskind::nospace, 101, "Disk full"},
      {ERROR_DISK_FULL, tsyskind::nospace, 101, "Disk full"},
      {ERROR_FILE_EXISTS, tsyskind::exists, 80, "I/O error 80"},
      {ERROR_ALREADY_EXISTS, tsyskind::exists, 183, "I/O error 183"},
      {ERROR_BROKEN_PIPE, tsyskind::brokenpipe, 109, "I/O error 109"},
      {ERROR_NO_DATA, tsyskind::brokenpipe, 232, "I/O error 232"},
      {ERROR_PIPE_NOT_CONNECTED, tsyskind::brokenpipe, 233, "I/O error 233"},
  };
  for (const auto& c : cases) {
    tsyserror error = tsyserror::fromcode(static_cast<int>(c.code));
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    EXPECT_EQ(ioerrorof(error), c.ioerror) << c.code;
    EXPECT_EQ(ioerrormessage(ioerrorof(error)), c.message) << c.code;
    // The system's words, without the full stop and line end that FormatMessage gives.
    const std::string text = error.text();
    EXPECT_FALSE(text.empty()) << c.code;
    EXPECT_NE(text.back(), '\n') << c.code;
    EXPECT_NE(text.back(), '.') << c.code;
  }
  EXPECT_EQ(tsyserror::of(tsyskind::none).code(), 0);
  // Going the other way, the code that of() picks for a kind must map back to that same kind.
  for (tsyskind kind : {tsyskind::notfound, tsyskind::exists, tsyskind::notdirectory,
                        tsyskind::symboliclink, tsyskind::brokenpipe, tsyskind::nospace}) {
    EXPECT_EQ(tsyserror::of(kind).kind(), kind);
  }
}

// The reader has to stay open while the output file is constructed, because its open handle is
// what causes the sharing violation.
TEST(windowssyserror, theopenarchivecannotbewrittenover) {
  tscratch scratch;
  writefile(scratch / "archive.pck", "PCKF and the rest");
  std::unique_ptr<treadfilestream> archive = treadfilestream::open(scratch / "archive.pck");
  ASSERT_TRUE(archive);
  try {
    toutputfile out(scratch / "archive.pck");
    FAIL() << "the archive was opened for writing";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.code(), ioerrorsharingviolation);
  }
  // The reader is let go before the file is read back; unchanged contents show that the refused
  // open truncated nothing.
  archive.reset();
  EXPECT_EQ(readfile(scratch / "archive.pck"), "PCKF and the rest");
}

TEST(windowssyserror, pathspastmaxpathareopened) {
  tscratch scratch;
  std::string path = scratch.path();
  // Each pass adds 27 characters and makes that level before going deeper, since the parent must
  // exist. A scratch path of 50 characters ends at 320 after ten passes, beyond the 260 of
  // MAX_PATH.
  while (path.size() < 300) {
    path += "/a-directory-of-a-deep-tree";
    ASSERT_TRUE(makedirectory(path)) << path;
  }
  {
    toutputfile out(path + "/file.txt");
    out.write("deep", 4);
    out.close();
  }
  std::unique_ptr<treadfilestream> in = treadfilestream::open(path + "/file.txt");
  ASSERT_TRUE(in);
  char bytes[4];
  EXPECT_EQ(in->Read(bytes, 4), 4);
  // The buffer has no terminating null, so the length is given.
  EXPECT_EQ(std::string(bytes, 4), "deep");
}

} // namespace
