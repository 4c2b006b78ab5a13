// Directory-access objects: registration of file objects, the shared lock and its references,
// orphaned file objects, and the last component of a path.
#include <gtest/gtest.h>

#include "diraccess/Unitdiraccess.h"
#include "tests/support/countingsync.h"

using namespace pckx;

namespace {

// A file object that reads nothing but goes through the owner's lock.
class tprobefile : public tdiraccessfilebase {
public:
  // Takes and leaves the lock once, so each successful Read adds one enter and one leave to a
  // counting sync.
  int32_t Read(void*, int32_t) override {
    lockarchive();
    unlockarchive();
    return 0;
  }
  int32_t Seek(int32_t, uint16_t) override { return 0; }
};

class tprobetree : public tdiraccessbase {
public:
  bool init() override { return true; }
  int32_t findfirst(const std::u16string&, tdiraccessentry&) override { return 1; }
  int32_t findnext(tdiraccessentry&) override { return 1; }
  int32_t stat(const std::u16string&, tdiraccessentry&) override { return 1; }
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string&) override {
    auto file = std::make_unique<tprobefile>();
    // The tree notes the plain pointer while the caller gets ownership, so destroying the file has
    // to take it off the tree's list again.
    registerfile(file.get());
    return file;
  }
};

} // namespace

// Both "/" and "\" separate, and whichever comes last decides. A path ending in a separator gives
// an empty name.
TEST(extractname, takeswhatfollowsthelastseparator) {
  struct {
    std::u16string path, name;
  } cases[] = {{u"", u""},      {u"abc", u"abc"}, {u"/a/b.txt", u"b.txt"}, {u"a\\b", u"b"},
               {u"/dir/", u""}, {u"/", u""},      {u"/a\\b/c", u"c"},      {u"/a/b\\c", u"c"}};
  for (const auto& c : cases) {
    EXPECT_EQ(extractname(c.path), c.name);
  }
}

TEST(diraccess, freshobjectandregistrationscountreferences) {
  tprobetree tree;
  EXPECT_TRUE(tree.files.empty());
  EXPECT_EQ(tree.accessmode, 0);
  EXPECT_EQ(tree.lasterror, 0);
  // The single reference is the tree's own; each registered file adds one, which makes 3 with two
  // files open.
  EXPECT_EQ(tree.lock->refcount, 1);
  EXPECT_EQ(tree.spare1() + tree.spare2() + tree.spare3(), 0);

  // Set before the files are opened, because registration hands the mode on to them.
  tree.accessmode = 2;
  auto first = tree.openfile(u"/x");
  auto second = tree.openfile(u"/y");
  EXPECT_EQ(tree.lock->refcount, 3);
  EXPECT_EQ(tree.files, (std::vector<tdiraccessfilebase*>{first.get(), second.get()}));
  EXPECT_EQ(first->owner, &tree);
  EXPECT_EQ(first->lock, tree.lock);
  EXPECT_EQ(first->accessmode, 2);

  first.reset();
  EXPECT_EQ(tree.lock->refcount, 2);
  EXPECT_EQ(tree.files, (std::vector<tdiraccessfilebase*>{second.get()}));
}

TEST(diraccess, filesthatoutlivetheirownerareorphanedandthelastonefreesthelock) {
  tsynccounts counts;
  auto tree = std::make_unique<tprobetree>();
  // Put in place before any file is registered, so the counts cover every enter and leave of the
  // files.
  tree->lock->sync = std::make_unique<tcountingsync>(counts);
  auto first = tree->openfile(u"/x");
  auto second = tree->openfile(u"/y");
  // Kept apart because the tree is about to go. The pointer stays valid as long as one of the
  // files still holds a reference.
  tlockobject* lock = tree->lock;

  tree.reset();
  EXPECT_EQ(lock->refcount, 2);
  EXPECT_EQ(first->owner, nullptr);
  EXPECT_EQ(second->owner, nullptr);
  char byte;
  try {
    first->Read(&byte, 1);
    FAIL() << "an orphaned file must refuse access";
  } catch (const edirgone& error) {
    EXPECT_STREQ(error.classname(), "edirgone");
    EXPECT_EQ(error.message(), "diraccess object gone when trying to lock");
  }

  first.reset();
  EXPECT_EQ(lock->refcount, 1);
  EXPECT_EQ(counts.destroyed, 0);
  // The last reference goes here and lock dangles from now on, so the checks that follow read
  // counts instead.
  second.reset();
  EXPECT_EQ(counts.destroyed, 1); // the holder went, and its sync with it
  EXPECT_EQ(counts.enters, counts.leaves);
}

TEST(diraccess, everylockisleftagain) {
  // Declared outside the block, since the sync still reports to it while the tree and the file are
  // destroyed.
  tsynccounts counts;
  {
    tprobetree tree;
    tree.lock->sync = std::make_unique<tcountingsync>(counts);
    auto file = tree.openfile(u"/x");
    char byte;
    file->Read(&byte, 1);
    EXPECT_EQ(counts.enters, counts.leaves);
    EXPECT_EQ(counts.enters, 2); // registration and the read
  }
  // Locals are destroyed in reverse order, so the file goes first and still has its owner to
  // unregister from. The tree's own destruction is the fourth enter.
  EXPECT_EQ(counts.enters, 4); // and the two destructions
  EXPECT_EQ(counts.enters, counts.leaves);
  EXPECT_EQ(counts.destroyed, 1);
}

// A file without an owner or a lock has nothing to unregister from, and its destructor has to cope
// with both being null.
TEST(diraccess, anunregisteredfileobjectdestroyscleanly) {
  tprobefile file;
  EXPECT_EQ(file.owner, nullptr);
  EXPECT_EQ(file.lock, nullptr);
}
