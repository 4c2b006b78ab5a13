/*
 * Tests the walk that extracts a directory tree, by its console text, failure count, output and
 * calls on the tree. Most tests fill a map from directory path to members, run the walk into
 * memory or into a scratch directory, and compare. The tree in memory logs the paths listed and
 * opened and the size of every read, so the order of work and the work left out can be checked as
 * well as the result. One test runs the archive engine's own listing over a table of names
 * instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "diraccess/Unitdiraccessarchive.h"
#include "extraction/extractdir.h"
#include "extraction/pathrules.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "tests/support/memoryoutput.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

// A member of a directory, with the faults it is to show. Tests fill it by position, so the order
// of the fields matters: {u"short", false, "12345", 10} sets name, isdir, data and size.
struct tnode {
  std::u16string name;
  bool isdir = false;
  std::string data;
  int32_t size = -1;        // listed size; -1: the data's size
  int32_t openerror = 0;    // lasterror of a failed open
  bool raises = false;      // its first read raises
  int32_t raisesafter = -1; // reads that deliver before one raises; -1: none raises
};

// A file object over bytes in memory.
class tmemoryfile : public tdiraccessfilebase {
public:
  // Node and log are held by reference, so the tree's member list must not change while the file
  // is open.
  tmemoryfile(const tnode& node, std::vector<int32_t>& reads)
      : node_(node), reads_(reads), first_(reads.size() + 1) {}
  int32_t Read(void* buffer, int32_t count) override {
    reads_.push_back(count);
    // The log is shared by the files of a tree, so reads are counted from first_, which works as
    // long as no other file is read in between. With raisesafter 2 and an empty log first_ is 1,
    // and the third read, at size 3, raises. The default -1 gives the size before the first read,
    // which no later read can meet.
    if (node_.raises || reads_.size() == static_cast<size_t>(node_.raisesafter) + first_) {
      throw Exception("data error");
    }
    // At the end of the data this is 0, which tells the caller that the file is finished.
    auto got = static_cast<int32_t>(std::min<size_t>(count, node_.data.size() - position_));
    std::copy_n(node_.data.data() + position_, got, static_cast<char*>(buffer));
    position_ += static_cast<size_t>(got);
    return got;
  }
  // The arguments are ignored: it reports the position and does not move it.
  int32_t Seek(int32_t, uint16_t) override { return static_cast<int32_t>(position_); }

private:
  const tnode& node_;
  std::vector<int32_t>& reads_;
  size_t first_; // size of reads_ after this file's first read
  size_t position_ = 0;
};

// A directory tree given by the test: directory path to its members.
class tdoubletree : public tdiraccessbase {
public:
  bool init() override { return true; }
  int32_t findfirst(const std::u16string& path, tdiraccessentry& info) override {
    listed.push_back(path);
    // The list state carries the path and the index of the next member, so the first member comes
    // from findnext like the others, and an empty directory answers 1 at once.
    info.liststate.reset(new tdirliststate{path, 0, 0});
    return findnext(info);
  }
  int32_t findnext(tdiraccessentry& info) override {
    if (!info.liststate) {
      return 1;
    }
    // Indexing the map makes an empty list for an unknown path, so such a directory has no members
    // but is no error.
    const auto& members = tree[info.liststate->prefix];
    if (info.liststate->next >= static_cast<int32_t>(members.size())) {
      return 1;
    }
    const tnode& node = members[static_cast<size_t>(info.liststate->next++)];
    info.name = node.name;
    info.isdir = node.isdir;
    // The listed size may differ from the length of the data, which lets a test list a file as
    // longer than it is.
    info.size = node.size >= 0 ? node.size : static_cast<int32_t>(node.data.size());
    return 0;
  }
  void findclose(tdiraccessentry& info) override { info.liststate.reset(); }
  int32_t stat(const std::u16string&, tdiraccessentry&) override { return 1; }
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path) override {
    opened.push_back(path);
    // The part before the last slash is the key in tree: /sub/exact gives /sub and exact, while
    // /empty gives the empty key of the root.
    size_t slash = path.rfind(u'/');
    for (const tnode& node : tree[path.substr(0, slash)]) {
      if (node.name == path.substr(slash + 1)) {
        // Set on success too, to 0, so an error from an earlier open does not linger.
        lasterror = node.openerror;
        if (node.openerror) {
          return nullptr;
        }
        auto file = std::make_unique<tmemoryfile>(node, reads);
        registerfile(file.get());
        return file;
      }
    }
    lasterror = errornotfound;
    return nullptr;
  }

  std::map<std::u16string, std::vector<tnode>> tree;
  std::vector<std::u16string> listed, opened;
  std::vector<int32_t> reads;
};

// Sends console output to text for the lifetime of the object.
class tcapture {
public:
  explicit tcapture(std::string* text) { console::tostring(text); }
  // The destructor also runs when the walk throws, so those tests can still compare the text
  // captured up to that point.
  ~tcapture() { console::tostdout(); }
  tcapture(const tcapture&) = delete;
  tcapture& operator=(const tcapture&) = delete;
};

// Runs the walk from the root into an output side in memory, capturing the console.
struct twalkrun {
  tmemoryoutput output;
  std::string console;
  trunstate run;

  void walk(tdiraccessbase& tree) { walkinto(tree, output); }
  void walkinto(tdiraccessbase& tree, toutputside& out) {
    tcapture capture(&console);
    // The empty path is the root, matching the key under which the tests put the root's members.
    extractdir(tree, u"", run, out);
  }
};

tnode file(std::u16string name, std::string data) {
  return {std::move(name), false, std::move(data)};
}
tnode dir(std::u16string name) {
  return {std::move(name), true, ""};
}

} // namespace

TEST(Walk, WritesTheTreeAndPrintsALinePerFile) {
  tdoubletree tree;
  // The members are visited in this order, and sub is walked in full before z is reached.
  tree.tree[u""] = {file(u"empty", ""), dir(u"sub"), file(u"z", "zz")};
  tree.tree[u"/sub"] = {file(u"exact", std::string(4096, 'e')),
                        file(u"over", std::string(4097, 'o'))};
  twalkrun walk;
  walk.walk(tree);

  EXPECT_EQ(walk.console, "empty\r\nsub/exact\r\nsub/over\r\nz\r\n");
  EXPECT_EQ(walk.run.failures, 0);
  EXPECT_EQ(walk.output.tree(),
            (std::vector<std::string>{"empty", "sub/", "sub/exact", "sub/over", "z"}));
  EXPECT_EQ(walk.output.files.at("sub/over"), std::string(4097, 'o'));
  EXPECT_EQ(walk.output.files.at("sub/exact"), std::string(4096, 'e'));
  // 0 bytes: one read; 4096: 4096 then 0; 4097: 4096 then 1; 2: one read.
  EXPECT_EQ(tree.reads, (std::vector<int32_t>{4096, 4096, 4096, 4096, 4096, 4096}));
  EXPECT_EQ(tree.listed, (std::vector<std::u16string>{u"", u"/sub"}));
  EXPECT_EQ(tree.opened,
            (std::vector<std::u16string>{u"/empty", u"/sub/exact", u"/sub/over", u"/z"}));
}

TEST(Walk, SimulationReadsEverythingAndWritesNothing) {
  tdoubletree tree;
  tree.tree[u""] = {dir(u"sub"), file(u"a", "abc")};
  tree.tree[u"/sub"] = {file(u"b", std::string(5000, 'b'))};
  twalkrun walk;
  walk.run.simulate = true;
  walk.walk(tree);
  EXPECT_EQ(walk.console, "sub/b\r\na\r\n");
  EXPECT_TRUE(walk.output.tree().empty());
  // The 5000 bytes of b take two reads, 4096 and 904, and abc takes one.
  EXPECT_EQ(tree.reads.size(), 3u);
}

TEST(Walk, FailedOpensAreCountedAndPrintedUnlessQuiet) {
  for (bool quiet : {false, true}) {
    tdoubletree tree;
    // The listed size is spelled out as -1 only to reach the open error behind it.
    tree.tree[u""] = {{u"gone", false, "", -1, errornotfound},
                      {u"packed", false, "", -1, errorunsupported},
                      file(u"ok", "fine"),
                      {u"denied", false, "", -1, erroraccessdenied}};
    twalkrun walk;
    walk.run.quiet = quiet;
    walk.walk(tree);
    EXPECT_EQ(walk.run.failures, 3);
    // Quiet drops the line of the file that succeeds as well, while failures are counted either
    // way.
    EXPECT_EQ(walk.console, quiet ? ""
                                  : "gone    FAILED: not found\r\npacked    FAILED: unsupported\r\n"
                                    "ok\r\ndenied    FAILED: access denied\r\n");
    EXPECT_EQ(walk.output.files.at("ok"), "fine");
    EXPECT_FALSE(walk.output.files.count("gone"));
  }
}

TEST(Walk, AFileThatEndsBeforeItsListedSizeIsReportedTruncated) {
  tdoubletree tree;
  // Ten bytes are listed but five delivered. The five stay in the output, and the walk goes on to
  // the next file.
  tree.tree[u""] = {{u"short", false, "12345", 10}, file(u"next", "n")};
  twalkrun walk;
  walk.walk(tree);
  EXPECT_EQ(walk.console, "short    FAILED: truncated\r\nnext\r\n");
  EXPECT_EQ(walk.run.failures, 1);
  EXPECT_EQ(walk.output.files.at("short"), "12345");
}

TEST(Walk, NothingIsWrittenOutsideTheCurrentDirectory) {
  tdoubletree tree;
  // The name with a null character needs its length given, as a plain literal would end at the
  // null; the expected text below does the same.
  tree.tree[u""] = {file(u"..", "x"),   file(u".", "x"),    file(u"", "x"),
                    file(u"/abs", "x"), file(u"a//b", "x"), file(std::u16string(u"n\0ul", 4), "x"),
                    dir(u".."),         dir(u""),           dir(u"ok"),
                    file(u"fine", "f")};
  // The refused directories have members, so entering one of them would show up as a further
  // listing and further output.
  tree.tree[u"/.."] = {file(u"escaped", "x")};
  tree.tree[u"/"] = {file(u"loop", "x")};
  tree.tree[u"/ok"] = {file(u"..", "x"), file(u"inner", "i")};
  twalkrun walk;
  walk.walk(tree);
  EXPECT_EQ(walk.console, "..    FAILED: unsafe path\r\n.    FAILED: unsafe path\r\n"
                          "    FAILED: unsafe path\r\n/abs    FAILED: unsafe path\r\n"
                          "a//b    FAILED: unsafe path\r\n" +
                              std::string("n\0ul", 4) +
                              "    FAILED: unsafe path\r\n..    FAILED: unsafe path\r\n"
                              "    FAILED: unsafe path\r\nok/..    FAILED: unsafe path\r\n"
                              "ok/inner\r\nfine\r\n");
  // Six files and two directories in the root, and one file in ok.
  EXPECT_EQ(walk.run.failures, 9);
  EXPECT_EQ(tree.listed, (std::vector<std::u16string>{u"", u"/ok"}));
  // The order is that of the walk, not of the alphabet: ok comes before fine.
  EXPECT_EQ(walk.output.made, (std::vector<std::string>{"ok/", "ok/inner", "fine"}));
}

TEST(Walk, ChildPathsOverTheLimitAreRefusedWhole) {
  std::u16string longest(254, u'f'); // "/" + 254 bytes: 255, the limit
  std::u16string toolong(255, u'g');
  std::u16string dirname(200, u'd');
  tdoubletree tree;
  tree.tree[u""] = {file(longest, "ok"), file(toolong, "no"), dir(dirname), dir(toolong)};
  // Slash, 200 bytes, slash and 53 bytes make exactly 255; the file with 54 makes 256 and is
  // refused.
  tree.tree[u"/" + dirname] = {file(std::u16string(53, u'x'), "ok"),
                               file(std::u16string(54, u'y'), "no")};
  // This file must not appear anywhere, since the directory above it is refused before it is
  // listed.
  tree.tree[u"/" + toolong] = {file(u"never", "")};
  twalkrun walk;
  walk.walk(tree);
  std::string g(255, 'g'), d(200, 'd'), y(54, 'y');
  EXPECT_EQ(walk.console, std::string(254, 'f') + "\r\n" + g + "    FAILED: path too long\r\n" + d +
                              "/" + std::string(53, 'x') + "\r\n" + d + "/" + y +
                              "    FAILED: path too long\r\n" + g +
                              "    FAILED: path too long\r\n");
  // The long file, the long directory and the y file below d; a name over the limit is refused,
  // not shortened.
  EXPECT_EQ(walk.run.failures, 3);
  EXPECT_EQ(tree.listed, (std::vector<std::u16string>{u"", u"/" + dirname}));
}

TEST(Walk, AReadThatRaisesEndsTheWalkAndLeavesTheFileBehind) {
  tdoubletree tree;
  // The sixth value makes the first read of bad raise; its size of 5 and its empty data play no
  // part before that.
  tree.tree[u""] = {file(u"first", "1"), {u"bad", false, "", 5, 0, true}, file(u"after", "a")};
  twalkrun walk;
  EXPECT_THROW(walk.walk(tree), Exception);
  // The path is printed before the contents are read and its line end only afterwards, so the text
  // stops right behind bad.
  EXPECT_EQ(walk.console, "first\r\nbad");
  // The file is created before the first read, so it is there although nothing was read into it.
  EXPECT_TRUE(walk.output.files.count("bad"));
  EXPECT_FALSE(walk.output.files.count("after"));
}

// The output file collects what it is given in a buffer; a read that raises in the middle of a
// file still leaves in it every block read before it, and when that last write fails, its
// error is the one that ends the run, as it would have been without the buffer. The same on disk
// (below a scratch directory) as in memory.
TEST(Walk, AReadThatRaisesInTheMiddleLeavesTheBlocksBeforeItInTheFile) {
  const std::string data = std::string(3 * 4096 + 100, 'x');
  for (bool ondisk : {false, true}) {
    for (bool fulldisk : {false, true}) {
      tdoubletree tree;
      tnode node = file(u"big", data);
      // The first two reads deliver 4096 bytes each and the third raises, so 8192 bytes are
      // waiting to be written at that moment.
      node.raisesafter = 2;
      tree.tree[u""] = {node};
      twalkrun walk;
      tscratch scratch;
      tdiskoutput disk(scratch.path());
      if (fulldisk && ondisk) {
        // Opening /dev/full works and writing to it fails for lack of space, so a link to it under
        // the file's name gives a full disk without filling one.
        std::filesystem::create_symlink("/dev/full", scratch / "big");
      } else if (fulldisk) {
        walk.output.room = 4096; // the disk takes one block, then is full
      }
      try {
        walk.walkinto(tree, ondisk ? static_cast<toutputside&>(disk) : walk.output);
        // Records a failure without throwing, so a walk that ends normally is noticed here and the
        // handlers stay out of it.
        ADD_FAILURE() << "no exception";
      } catch (const EInOutError& error) {
        EXPECT_TRUE(fulldisk);
        EXPECT_EQ(error.code(), ioerrordiskfull);
        // Only the output in memory can show what fitted, one block of the two; /dev/full keeps
        // nothing to compare.
        if (!ondisk) {
          EXPECT_EQ(walk.output.files.at("big"), data.substr(0, 4096));
        }
      } catch (const Exception& error) {
        EXPECT_FALSE(fulldisk);
        EXPECT_EQ(error.message(), "data error");
        EXPECT_EQ(ondisk ? readfile(scratch / "big") : walk.output.files.at("big"),
                  data.substr(0, 2 * 4096));
      }
      // Holds in all four cases: the line is never ended, whichever error stops the run.
      EXPECT_EQ(walk.console, "big");
    }
  }
}

// The disk side below a directory that is not the current one: an existing file is replaced, an
// existing directory used as it is, and nothing lands outside.
TEST(Walk, OnDiskExistingFilesAreReplacedAndExistingDirectoriesUsed) {
  tdoubletree tree;
  tree.tree[u""] = {dir(u"d"), file(u"f", "new")};
  tree.tree[u"/d"] = {file(u"g", "g")};
  twalkrun walk;
  tscratch scratch;
  std::filesystem::create_directory(scratch / "d");
  writefile(scratch / "d/keep", "keep");
  // Longer than the new contents, so a file that was overwritten but not cut would still show its
  // old tail.
  writefile(scratch / "f", "old contents, longer");
  tdiskoutput disk(scratch.path());
  walk.walkinto(tree, disk);
  EXPECT_EQ(readfile(scratch / "f"), "new");
  EXPECT_EQ(readfile(scratch / "d/keep"), "keep");
  EXPECT_EQ(readfile(scratch / "d/g"), "g");
  // The kept file shows that the existing directory was neither emptied nor replaced.
  EXPECT_EQ(listtree(scratch.path()), (std::vector<std::string>{"d/", "d/g", "d/keep", "f"}));
  EXPECT_TRUE(scratch.outsideuntouched());
}

TEST(Walk, AFileThatCannotBeCreatedEndsTheWalkAfterItsPath) {
  tdoubletree tree;
  tree.tree[u""] = {file(u"a", "a"), file(u"b", "b"), file(u"c", "c")};
  twalkrun walk;
  walk.output.createfails["b"] = ioerrorinvalidfilename;
  EXPECT_THROW(walk.walk(tree), EInOutError);
  // The path of b is printed before its creation is tried, and c is not reached. Unlike a failed
  // open in the tree, this error ends the run.
  EXPECT_EQ(walk.console, "a\r\nb");
  EXPECT_EQ(walk.output.tree(), (std::vector<std::string>{"a"}));
}

namespace {

// An archive engine over a table given in rows, fixed up on loading, in which no file opens.
class tunopenabletable : public tdiraccessarchive {
public:
  explicit tunopenabletable(std::vector<std::string> names) : names_(std::move(names)) {}
  void readdirectory() override {
    for (const std::string& path : names_) {
      auto entry = std::make_unique<tdbentry>();
      entry->name = ansitowide(path);
      entries.push_back(std::move(entry));
    }
    // Runs after all names are in, since the directories they lack can only be worked out from the
    // whole table.
    fixdirectory();
  }
  std::unique_ptr<tdiraccessfilebase> openfile(const std::u16string& path) override {
    // Noted before the failure is returned, so the test sees each attempt.
    opened.push_back(widetoansi(path));
    lasterror = errornotfound;
    return nullptr;
  }
  std::vector<std::string> opened;

private:
  std::vector<std::string> names_;
};

} // namespace

TEST(Walk, MakesTheDirectoriesOfAFixedTable) {
  // The names are out of order and the directories /a and /a/c are missing. As '-' has a lower
  // code than '/', /a-b.txt is expected ahead of /a/b.txt.
  tunopenabletable archive({"/e", "/a/c/d.txt", "/a-b.txt", "/a/b.txt"});
  twalkrun walk;
  walk.walk(archive);
  EXPECT_EQ(walk.console, "a-b.txt    FAILED: not found\r\n"
                          "a/b.txt    FAILED: not found\r\n"
                          "a/c/d.txt    FAILED: not found\r\n"
                          "e    FAILED: not found\r\n");
  EXPECT_EQ(archive.opened, (std::vector<std::string>{"/a-b.txt", "/a/b.txt", "/a/c/d.txt", "/e"}));
  EXPECT_EQ(walk.run.failures, 4);
  // Directories are made as the walk enters them, so both exist although no file could be opened.
  EXPECT_EQ(walk.output.made, (std::vector<std::string>{"a/", "a/c/"}));
}

TEST(Walk, LocalPaths) {
  // Dropping the leading slash turns a path from the archive's root into a relative one.
  EXPECT_EQ(tolocalpath("/a"), "a");
  EXPECT_EQ(tolocalpath("/dir/a"), "dir/a");
}
