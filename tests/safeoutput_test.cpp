// The output side of pck extract on disk, driven by the walk on one thread and on two (where the
// second thread creates, writes, closes and renames every file): whole files only under their
// names, links and hard links in the way replaced, nothing left under a temporary name.
#include <gtest/gtest.h>

#include <filesystem>

#include "diraccess/Unitdiraccesspckf.h"
#include "extraction/extractdir.h"
#include "extraction/safeoutput.h"
#include "platform/console.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;
namespace fs = std::filesystem;

TEST(safeoutput, wholefilesonlyundertheirnamesononeandtwothreads) {
  const std::string big = testbytes(3 << 20, 5, true); // several chunks of the pipeline
  const std::string archivebytes = writepck({{"a/big", big, 1},
                                             {"a/link", "replaces the link"},
                                             {"a/short", "short", 0, 100},
                                             {"hard", "replaces the hard link"},
                                             {"z", "last"}});
  for (twalkthreads threads : {twalkthreads::one, twalkthreads::two}) {
    tscratch scratch;
    fs::create_directories(scratch / "t/a");
    writefile(scratch / "victim", "precious");
    fs::create_symlink("../../victim", scratch / "t/a/link");
    fs::create_hard_link(scratch / "victim", scratch / "t/hard");
    writefile(scratch / "t/a/short", "what stood there");
    tmemorystream stream(archivebytes);
    tdiraccesspckf archive;
    archive.stream = &stream;
    ASSERT_TRUE(archive.init());
    std::vector<std::string> written;
    tsafeoutput::toptions options;
    options.written = [&](const std::string& local) { written.push_back(local); };
    tsafeoutput output(scratch / "t", options);
    trunstate run;
    run.quiet = true;
    extractdir(archive, u"", run, output, threads);
    EXPECT_EQ(run.failures, 1); // a/short
    EXPECT_EQ(written, (std::vector<std::string>{"a/big", "a/link", "hard", "z"}));
    EXPECT_EQ(listtree(scratch / "t"),
              (std::vector<std::string>{"a/", "a/big", "a/link", "a/short", "hard", "z"}));
    EXPECT_EQ(readfile(scratch / "t/a/big"), big);
    EXPECT_FALSE(fs::is_symlink(scratch / "t/a/link"));
    EXPECT_EQ(readfile(scratch / "t/a/link"), "replaces the link");
    EXPECT_EQ(readfile(scratch / "t/hard"), "replaces the hard link");
    EXPECT_EQ(readfile(scratch / "t/a/short"), "what stood there");
    EXPECT_EQ(readfile(scratch / "victim"), "precious");
    EXPECT_TRUE(scratch.outsideuntouched());
  }
}
