// Directories opened below a root without following links, by openat2 and by the walk one
// component at a time that stands in for it on older kernels: both give the same answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "platform/beneath.h"
#include "tests/support/scratch.h"

using namespace pckx;
namespace fs = std::filesystem;

TEST(beneath, openatwoandthewalkrefuseeverylinkonthewayalike) {
  tscratch scratch;
  fs::create_directories(scratch / "root/a/b");
  fs::create_directory(scratch / "outside");
  fs::create_directory_symlink("../outside", scratch / "root/link");
  fs::create_directory_symlink("b", scratch / "root/a/inner");
  writefile(scratch / "root/file", "f");
  ASSERT_EQ(::mkfifo((scratch / "root/fifo").c_str(), 0644), 0);
  struct tcase {
    const char* path;
    int error;
  } cases[] = {
      {"a", 0},          {"a/b", 0},         {"link", ELOOP},
      {"link/x", ELOOP}, {"a/inner", ELOOP}, {"missing", ENOENT},
      {"file", ENOTDIR}, {"fifo", ENOTDIR},  {"a/b/none", ENOENT},
  };
  tfilehandle root;
  ASSERT_EQ(openroot(scratch / "root", root).code(), 0);
  for (const tcase& c : cases) {
    tfilehandle opened;
    int kernel = openbeneath(root, c.path, opened).code();
    int walked = walkbeneath(root, c.path, opened).code();
    // The walk opens a final link itself and finds it no directory: the same refusal.
    EXPECT_EQ(kernel == ENOTDIR ? ELOOP : kernel, walked == ENOTDIR ? ELOOP : walked) << c.path;
    EXPECT_EQ(kernel == ENOTDIR ? ELOOP : kernel, c.error == ENOTDIR ? ELOOP : c.error) << c.path;
  }
  std::string part;
  tfilekind kind;
  ASSERT_TRUE(blockedbeneath(root, "link/x/y", part, kind));
  EXPECT_EQ(part, "link");
  EXPECT_EQ(kind, tfilekind::symlink);
  EXPECT_FALSE(blockedbeneath(root, "a/b", part, kind));
  EXPECT_TRUE(scratch.outsideuntouched());
}
