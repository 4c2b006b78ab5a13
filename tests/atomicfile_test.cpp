// A file written under a temporary name and put in place of whatever stands at its final name:
// a file (other names of it keep their bytes), a link (replaced, its target untouched), nothing,
// or a directory (refused, and left as it was).
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/atomicfile.h"
#include "tests/support/scratch.h"

using namespace pckx;
namespace fs = std::filesystem;

namespace {

// The files of dir, other than the ones a case sets up.
size_t leftovers(const fs::path& dir) {
  size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    count += entry.path().filename().string().rfind(".archive.", 0) == 0 ? 1 : 0;
  }
  return count;
}

TEST(atomicfile, takesthenameofwhateverstandsthere) {
  struct tcase {
    const char* name;
    void (*setup)(const fs::path& dir);
    bool committed;
  };
  const tcase cases[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"a file with a second name",
       [](const fs::path& dir) {
         writefile(dir / "archive", "old");
         fs::create_hard_link(dir / "archive", dir / "other");
       },
       true},
      {"a link",
       [](const fs::path& dir) {
         writefile(dir / "other", "old");
         fs::create_symlink("other", dir / "archive");
       },
       true},
      {"a directory", [](const fs::path& dir) { fs::create_directory(dir / "archive"); }, false},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tscratch scratch;
    const fs::path dir = scratch.path();
    c.setup(dir);
    {
      tatomicfile file((dir / "archive").string());
      file.writeat(0, "new", 3);
      if (c.committed) {
        file.commit();
      } else {
        try {
          file.commit();
          ADD_FAILURE() << "committed";
        } catch (const esystemerror& error) {
          EXPECT_EQ(error.error().code(), EISDIR);
        }
      }
    }
    if (c.committed) {
      EXPECT_FALSE(fs::is_symlink(dir / "archive"));
      EXPECT_EQ(readfile(dir / "archive"), "new");
    } else {
      EXPECT_TRUE(fs::is_directory(dir / "archive"));
    }
    if (fs::exists(dir / "other")) {
      EXPECT_EQ(readfile(dir / "other"), "old");
    }
    EXPECT_EQ(leftovers(dir), 0u);
  }
}

} // namespace
