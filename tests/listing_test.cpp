// The extraction walk over a table filled by hand.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"
#include "extractor/walk.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "tests/support/scratch.h"
#include "tests/support/tablearchive.h"

namespace {

// The table of the walk; the paths opened are recorded, and nothing opens, for the reader is not
// this test's business.
class ttable : public ttablearchive {
public:
  using ttablearchive::ttablearchive;
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path) override {
    // Recorded in narrow form, so the paths can be compared with plain string literals.
    opened.push_back(widetoansi(path));
    // The null result together with this code is what the walk reports as "FAILED: not found".
    lasterror = errornotfound;
    return nullptr;
  }
  std::vector<std::string> opened;
};

using tnames = std::vector<std::string>;

// Moves the whole process into path until the end of the scope. It can't be copied, since each
// copy's destructor would change the directory again.
struct tcwd {
  explicit tcwd(const std::string& path) {
    char buffer[PATH_MAX];
    EXPECT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    previous = buffer;
    EXPECT_EQ(::chdir(path.c_str()), 0);
  }
  ~tcwd() { EXPECT_EQ(::chdir(previous.c_str()), 0); }
  tcwd(const tcwd&) = delete;
  tcwd& operator=(const tcwd&) = delete;
  std::string previous;
};

TEST(listing, extractionwalkmakesthedirectoriesofafixedtable) {
  ttable archive({{"/e"}, {"/a/c/d.txt"}, {"/a-b.txt"}, {"/a/b.txt"}}, true);
  tscratch scratch;
  trunstate run;
  std::string output;
  {
    tcwd cwd(scratch.path());
    // Redirects the console to a local string, so tostdout() has to follow before that string goes
    // away.
    console::tostring(&output);
    extractdir(archive, u"", run);
    console::tostdout();
  }
  // The table is out of order, the output in byte order: '-' (0x2D) comes before '/' (0x2F), so
  // a-b.txt precedes a/b.txt.
  EXPECT_EQ(output, "a-b.txt    FAILED: not found\r\n"
                    "a/b.txt    FAILED: not found\r\n"
                    "a/c/d.txt    FAILED: not found\r\n"
                    "e    FAILED: not found\r\n");
  EXPECT_EQ(archive.opened, (tnames{"/a-b.txt", "/a/b.txt", "/a/c/d.txt", "/e"}));
  EXPECT_EQ(run.failures, 4);
  // The directories appear although no file opened; "e" lies at the root and leaves nothing.
  EXPECT_EQ(listtree(scratch.path()), (tnames{"a/", "a/c/"}));
  EXPECT_TRUE(scratch.outsideuntouched());
}

} // namespace
