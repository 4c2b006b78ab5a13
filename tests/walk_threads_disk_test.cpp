// Extraction on two threads against extraction on one, on a real disk, where files and
// directories are made ahead of their turn on more threads: pckextract's walk, and the loop of pck
// extract and the Python module (extractentries through the safe output side, also keeping what
// stands). Many small files over many directories, names taken already (files, directories,
// links, FIFOs), damaged entries, entries that fail to open, unsafe paths and a disk that fills up
// (a small tmpfs, mounted when the tests run as root) must leave the same console text or reports,
// the same error and the same tree, byte for byte; a run stopped part way leaves what one thread
// had done by then.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diraccess/Unitdiraccesspckf.h"
#include "extraction/extractdir.h"
#include "extraction/extractentries.h"
#include "extraction/safeoutput.h"
#include "platform/console.h"
#include "tests/support/deflate.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;
namespace fs = std::filesystem;

namespace {

struct tdiskoutcome {
  std::string console;
  std::string error;
  int32_t failures = 0;
  std::map<std::string, std::string> tree; // path to contents; what a non-file is, in brackets
  bool operator==(const tdiskoutcome&) const = default;
};

std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(item.path(), root).string();
    fs::file_status status = item.symlink_status();
    if (fs::is_symlink(status)) {
      tree[path] = "<link to " + fs::read_symlink(item.path()).string() + ">";
    } else if (fs::is_directory(status)) {
      tree[path + "/"] = "";
    } else if (fs::is_fifo(status)) {
      tree[path] = "<fifo>";
    } else {
      tree[path] = readfile(item.path().string());
    }
  }
  return tree;
}

void clear(const std::string& root) {
  for (const auto& item : fs::directory_iterator(root)) {
    fs::remove_all(item.path());
  }
}

tdiskoutcome extractto(const std::string& archivebytes, const std::string& root,
                       twalkthreads threads, bool quiet) {
  tdiskoutcome outcome;
  tmemorystream stream(archivebytes);
  tdiraccesspckf archive;
  archive.stream = &stream;
  EXPECT_TRUE(archive.init());
  tdiskoutput output(root);
  trunstate run;
  run.quiet = quiet;
  console::tostring(&outcome.console);
  try {
    extractdir(archive, u"", run, output, threads);
  } catch (const Exception& error) {
    outcome.error = std::string(error.classname()) + ": " + error.what();
  }
  console::tostdout();
  outcome.failures = outcome.error.empty() ? run.failures : 0;
  outcome.tree = snapshot(root);
  return outcome;
}

// What one run through extractentries tells, in the order told: each failure and each path
// written.
class ttold : public tentryreport {
public:
  void failed(const tplaced& place, const std::string& reason) override {
    text.append("failed ").append(place.local).append(": ").append(reason).append("\n");
  }
  std::string text;
};

tdiskoutcome entriesto(const std::string& archivebytes, const std::string& root,
                       twalkthreads threads, bool keepexisting,
                       const tprogressfunction& progress = nullptr) {
  tdiskoutcome outcome;
  tscratch scratch;
  writefile(scratch / "a.pck", archivebytes);
  std::unique_ptr<tpckarchive> archive = tpckarchive::open(scratch / "a.pck");
  std::vector<tplaced> order = extractionorder(*archive);
  ttold told;
  tsafeoutput::toptions options;
  options.keepexisting = keepexisting;
  options.written = [&](const std::string& local) {
    told.text.append("written ").append(local).append("\n");
  };
  tsafeoutput output(root, options);
  textractchoice choice;
  choice.ahead = writtenindexes(allfiles(order));
  choice.keepexisting = keepexisting;
  choice.stopwhenfull = true;
  choice.threads = threads;
  choice.progress = progress;
  try {
    textracted done = extractentries(*archive, order, output, choice, told);
    outcome.error = done.full ? "full" : "";
    outcome.console = told.text + std::to_string(done.extracted) + " extracted, " +
                      std::to_string(done.kept) + " kept";
    outcome.failures = static_cast<int32_t>(done.failures);
  } catch (const estopped&) {
    outcome.console = told.text;
    outcome.error = "stopped";
  }
  outcome.tree = snapshot(root);
  return outcome;
}

// Many small files in many directories, as the walk meets them one directory after another.
std::vector<pckentry> smallfiles(std::mt19937& rng, int directories, int perdirectory) {
  std::vector<pckentry> entries;
  for (int dir = 0; dir < directories; ++dir) {
    for (int index = 0; index < perdirectory; ++index) {
      std::string name =
          "g" + std::to_string(dir / 8) + "/s" + std::to_string(dir) + "/f" + std::to_string(index);
      std::string data = testbytes(rng() % 5000, static_cast<uint32_t>(rng()), rng() % 2 == 0);
      entries.push_back(pckfile(name, data, rng() % 3 == 0 ? 0 : 1));
    }
  }
  return entries;
}

// The ways to extract that are compared: the walk loud and quiet, and extractentries replacing
// what stands and keeping it.
const struct {
  const char* what;
  std::function<tdiskoutcome(const std::string&, const std::string&, twalkthreads)> run;
} extractions[] = {
    {"walk",
     [](auto& bytes, auto& root, auto threads) { return extractto(bytes, root, threads, false); }},
    {"walk, quiet",
     [](auto& bytes, auto& root, auto threads) { return extractto(bytes, root, threads, true); }},
    {"extractentries",
     [](auto& bytes, auto& root, auto threads) { return entriesto(bytes, root, threads, false); }},
    {"extractentries, keeping what stands",
     [](auto& bytes, auto& root, auto threads) { return entriesto(bytes, root, threads, true); }},
};

// One run on one thread, then on two, into the same directory prepared the same way.
void expectsameondisk(const std::string& archivebytes, const std::string& root,
                      const std::function<void(const std::string&)>& prepare,
                      const std::string& test) {
  for (const auto& extraction : extractions) {
    std::string what = test + " (" + extraction.what + ")";
    clear(root);
    prepare(root);
    tdiskoutcome one = extraction.run(archivebytes, root, twalkthreads::one);
    clear(root);
    prepare(root);
    tdiskoutcome two = extraction.run(archivebytes, root, twalkthreads::two);
    EXPECT_EQ(one.console, two.console) << what;
    EXPECT_EQ(one.error, two.error) << what;
    EXPECT_EQ(one.failures, two.failures) << what;
    EXPECT_EQ(one.tree.size(), two.tree.size()) << what;
    EXPECT_TRUE(one.tree == two.tree) << what;
  }
}

void nothing(const std::string&) {}

} // namespace

TEST(WalkThreadsOnDisk, SameTreeWhateverStandsInTheWay) {
  std::mt19937 rng(39);
  std::vector<pckentry> entries = smallfiles(rng, 24, 90);
  std::string archive = writepck(entries);
  auto at = [](const std::string& root, const std::string& local) { return root + "/" + local; };
  struct tcase {
    const char* what;
    std::function<void(const std::string&)> prepare;
  };
  const tcase cases[] = {
      {"a fresh directory", nothing},
      {"files there already",
       [&](const std::string& root) {
         fs::create_directories(at(root, "g1/s9"));
         for (const char* local : {"g1/s9/f3", "g1/s9/f4", "g1/s9/f80"}) {
           writefile(at(root, local), "old");
         }
       }},
      {"a directory where a file goes",
       [&](const std::string& root) { fs::create_directories(at(root, "g2/s17/f40")); }},
      {"a file where a directory goes",
       [&](const std::string& root) {
         fs::create_directories(at(root, "g1"));
         writefile(at(root, "g1/s12"), "in the way");
       }},
      {"a FIFO where a file goes",
       [&](const std::string& root) {
         fs::create_directories(at(root, "g0/s5"));
         ASSERT_EQ(::mkfifo(at(root, "g0/s5/f60").c_str(), 0666), 0);
       }},
      {"a link where a file goes",
       [&](const std::string& root) {
         fs::create_directories(at(root, "g2/s20"));
         fs::create_symlink("../../elsewhere", at(root, "g2/s20/f7"));
       }},
  };
  tscratch scratch;
  for (const tcase& test : cases) {
    expectsameondisk(archive, scratch.path(), test.prepare, test.what);
  }
}

TEST(WalkThreadsOnDisk, SameTreeOnFaultyArchives) {
  std::mt19937 rng(3939);
  struct tcase {
    const char* what;
    std::function<void(std::vector<pckentry>&)> spoil;
  };
  const tcase cases[] = {
      {"damaged data half way",
       [](std::vector<pckentry>& entries) {
         pckentry& entry = entries[entries.size() / 2];
         entry = pckfile(entry.name, testbytes(3000, 5, true), 1);
         entry.stored = rawdeflate(entry.data).substr(0, 40) + std::string(200, '\x07');
       }},
      {"entries that fail to open, or end short",
       [](std::vector<pckentry>& entries) {
         for (size_t index = 7; index < entries.size(); index += 97) {
           entries[index].method = 2;
           entries[index + 3].size = static_cast<int32_t>(entries[index + 3].data.size() + 100);
         }
       }},
      {"unsafe paths and repeated names",
       [](std::vector<pckentry>& entries) {
         entries.insert(entries.begin() + 300, pckfile("../up", "x"));
         entries.insert(entries.begin() + 700, pckfile("g1/s9/../../../out", "y"));
         entries.insert(entries.begin() + 900, pckfile("g1/s9/con", "z"));
         entries.push_back(pckfile(entries[1000].name, "again", 1));
       }},
  };
  tscratch scratch;
  for (const tcase& test : cases) {
    std::vector<pckentry> entries = smallfiles(rng, 16, 100);
    test.spoil(entries);
    expectsameondisk(writepck(entries), scratch.path(), nothing, test.what);
  }
}

TEST(WalkThreadsOnDisk, SameTreeWhenTheDiskFills) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs to fill needs root";
  }
  std::mt19937 rng(93);
  std::vector<pckentry> entries = smallfiles(rng, 20, 100);
  entries.insert(entries.begin() + 1200, pckfile("g1/big", testbytes(3 << 20, 9), 0));
  std::string archive = writepck(entries);
  const char* options[] = {
      "size=3m",                // full in the middle of the small files
      "size=8m",                // full in the middle of the big one
      "size=64m,nr_inodes=900", // no file can be made any more
  };
  tscratch scratch;
  std::string root = scratch / "full";
  fs::create_directory(root);
  struct tmounted { // unmounted however the case ends
    const std::string& at;
    ~tmounted() { EXPECT_EQ(::umount(at.c_str()), 0); }
  };
  for (const char* option : options) {
    ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", 0, option), 0) << option;
    tmounted mounted{root};
    expectsameondisk(archive, root, nothing, option);
  }
}

// A run through extractentries stopped by its progress function while files are made ahead
// (each telling lasts long enough for the helper to make the rest of its window): exactly the
// files one thread had done stay, whole, with no directory it had not made yet.
TEST(WalkThreadsOnDisk, StoppedExtractionLeavesWhatOneThreadHadDone) {
  std::mt19937 rng(339);
  std::vector<pckentry> entries = smallfiles(rng, 12, 30);
  std::map<std::string, std::string> data;
  for (const pckentry& entry : entries) {
    data[entry.name] = entry.data;
  }
  std::string archive = writepck(entries);
  tscratch scratch;
  writefile(scratch / "a.pck", archive);
  std::unique_ptr<tpckarchive> opened = tpckarchive::open(scratch / "a.pck");
  std::vector<tplaced> order = extractionorder(*opened);
  std::string root = scratch / "out";
  fs::create_directory(root);
  for (int64_t stopat : {1, 2, 7}) {
    clear(root);
    auto stop = [stopat](const tprogresscounts& counts) {
      if (counts.entriesdone >= stopat) {
        return tprogressreply::stop;
      }
      std::this_thread::sleep_for(tprogresscounter::interval + std::chrono::milliseconds(10));
      return tprogressreply::goon;
    };
    tdiskoutcome two = entriesto(archive, root, twalkthreads::two, false, stop);
    EXPECT_EQ(two.error, "stopped");
    // The places up to the last file done, in the walk's order.
    std::map<std::string, std::string> expected;
    for (int64_t done = 0; const tplaced& place : order) {
      if (done == stopat) {
        break;
      }
      std::string local(place.local);
      if (place.isdir()) {
        expected[local + "/"] = "";
      } else {
        expected[local] = data[local];
        ++done;
      }
    }
    EXPECT_TRUE(two.tree == expected) << stopat << " done, " << two.tree.size() << " found";
  }
}
