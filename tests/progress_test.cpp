// A stop asked by the progress function, in the library's loops that pck and the Python module
// share: it leaves what an ending signal leaves. Extraction keeps the files done whole and
// nothing of the one under way; a rewrite of an archive (pck update and delete, carrying entries
// from the archive it replaces) leaves the archive as it was; neither leaves a temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "creation/writeandverify.h"
#include "extraction/extractentries.h"
#include "extraction/safeoutput.h"
#include "pck/carry.h"
#include "tests/support/pckwriter.h"
#include "tests/support/scratch.h"

using namespace pckx;

namespace {

// Stops once stop(counts) holds. slow: each telling lasts longer than the least time between
// two, so that the next entry or block done is told again.
struct tstopper {
  std::function<bool(const tprogresscounts&)> stop;
  bool slow = true;
  std::vector<tprogresscounts> told;

  tprogressfunction function() {
    return [this](const tprogresscounts& counts) {
      told.push_back(counts);
      if (stop(counts)) {
        return tprogressreply::stop;
      }
      if (slow) {
        std::this_thread::sleep_for(tprogresscounter::interval + std::chrono::milliseconds(10));
      }
      return tprogressreply::goon;
    };
  }
};

struct tnoreport : tentryreport {
  void failed(const tplaced&, const std::string& reason) override { ADD_FAILURE() << reason; }
};

struct tstage {
  const char* name;
  std::function<bool(const tprogresscounts&)> stop;
  bool slow;
  size_t whole; // the files that stay
};

bool stopsatstart(const tprogresscounts& counts) {
  return counts.entriesdone == 0 && counts.bytesdone == 0;
}

bool stopsattheend(const tprogresscounts& counts) {
  return counts.entriesdone == counts.entriestotal;
}

} // namespace

TEST(progress, extractionstopsasasignalwould) {
  // The last entry is deflated over several blocks of the copy, so a stop may come inside it.
  const std::vector<pckentry> entries = {
      {"a.txt", "first"}, {"b/c.txt", "second"}, {"d.bin", testbytes(64 << 10, 3), 1}};
  const std::vector<tstage> stages = {
      {"at the start", stopsatstart, false, 0},
      {"after the first entry", [](auto& counts) { return counts.entriesdone == 1; }, true, 1},
      {"inside the last entry",
       [](auto& counts) { return counts.entriesdone == 2 && counts.bytesdone > 11; }, true, 2},
      {"at the end", stopsattheend, false, 3},
  };
  for (const tstage& stage : stages) {
    tscratch scratch;
    writefile(scratch / "a.pck", writepck(entries));
    std::unique_ptr<tpckarchive> archive = tpckarchive::open(scratch / "a.pck");
    std::vector<tplaced> order = extractionorder(*archive);
    std::filesystem::create_directory(scratch / "out");
    tsafeoutput output(scratch / "out");
    tstopper stopper{stage.stop, stage.slow};
    textractchoice choice;
    choice.progress = stopper.function();
    choice.totals = workof(*archive, allfiles(order));
    tnoreport report;
    EXPECT_THROW(extractentries(*archive, order, output, choice, report), estopped) << stage.name;
    // Whole files only, those done before the stop, and no temporary beside them.
    std::vector<std::string> found = listtree(scratch / "out");
    std::erase(found, "b/");
    for (size_t index = 0; index < entries.size(); ++index) {
      std::string path = scratch / ("out/" + entries[index].name);
      EXPECT_EQ(fileexists(path), index < stage.whole) << stage.name << ": " << entries[index].name;
      if (fileexists(path)) {
        EXPECT_EQ(readfile(path), entries[index].data) << stage.name;
      }
    }
    EXPECT_EQ(found.size(), stage.whole) << stage.name;
    EXPECT_EQ(stopper.told.back().entriesdone, static_cast<int64_t>(stage.whole)) << stage.name;
    EXPECT_TRUE(scratch.outsideuntouched());
  }
}

// pck delete's rewrite (every kept entry carried from the archive it replaces) and update's (an
// entry read from disk among them), stopped at each moment: the archive keeps its bytes.
TEST(progress, rewritestopsleavingthearchiveasitwas) {
  const std::vector<tstage> stages = {
      {"at the start", stopsatstart, false, 0},
      {"once entries are written", [](auto& counts) { return counts.entriesdone > 0; }, true, 0},
      {"at the end, before the check", stopsattheend, false, 0},
      {"never", [](auto&) { return false; }, false, 0},
  };
  for (bool update : {false, true}) {
    for (const tstage& stage : stages) {
      tscratch scratch;
      const std::string old =
          writepck({{"a.txt", "first"}, {"b.txt", "second"}, {"c.bin", testbytes(10000, 5), 1}});
      writefile(scratch / "a.pck", old);
      writefile(scratch / "new.txt", "from disk");
      std::unique_ptr<tpckarchive> archive = tpckarchive::open(scratch / "a.pck");
      std::vector<tcarryentry> entries;
      std::vector<tcreatefile> files;
      for (const tentry& entry : archive->entries()) {
        if (entry.name == "b.txt") { // deleted, or updated from disk
          if (update) {
            entries.push_back({{"b.txt", 9}, {tcarrysource::disk, scratch / "new.txt"}, "b.txt"});
            files.push_back({"b.txt", scratch / "new.txt", 9});
          }
          continue;
        }
        tcarryentry carry;
        carry.write = {
            entry.rawname, entry.size, tpckmethod::carried, {entry.storedsize, entry.methodcode}};
        carry.source = {tcarrysource::carried, "", entry.index, entry.offset};
        entries.push_back(carry);
        files.push_back({entry.rawname, entry.rawname, entry.size});
      }
      std::vector<tpckwriteentry> writes;
      for (const tcarryentry& entry : entries) {
        writes.push_back(entry.write);
      }
      tcarrycontent content(entries, scratch / "a.pck", archive.get());
      tstopper stopper{stage.stop, stage.slow};
      std::string where = std::string(update ? "update " : "delete ") + stage.name;
      {
        tatomicfile file(scratch / "a.pck");
        content.copyinto(&file);
        try {
          EXPECT_EQ(writeandverify(file, writes, content, files, {}, {}, stopper.function()), "");
          file.commit();
          EXPECT_STREQ(stage.name, "never");
        } catch (const estopped&) {
          EXPECT_STRNE(stage.name, "never");
        }
      }
      EXPECT_EQ(listtree(scratch.path()), (std::vector<std::string>{"a.pck", "new.txt"})) << where;
      if (std::string(stage.name) == "never") {
        EXPECT_NE(readfile(scratch / "a.pck"), old) << where;
        EXPECT_EQ(stopper.told.back().entriesdone, update ? 3 : 2) << where;
      } else {
        EXPECT_EQ(readfile(scratch / "a.pck"), old) << where;
      }
      EXPECT_TRUE(scratch.outsideuntouched());
    }
  }
}
