// The PCK writer: archives written from entry lists read back through the library's own
// recognition, loader and reader, in both layouts, whole and in pieces, on any number of threads.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccesspckf.h"
#include "format/writer.h"
#include "tests/support/pckwriter.h"

using namespace pckx;

namespace {

// Entry data held in memory; a source may be made to hold other bytes than its entry's size
// says, or to fail.
class tmemorycontent : public tpckcontent {
public:
  std::vector<std::string> data;
  std::vector<bool> failing;

  std::unique_ptr<tstream> open(size_t index) override {
    if (index < failing.size() && failing[index]) {
      throw std::runtime_error("source failed");
    }
    return std::make_unique<tmemorystream>(data[index]);
  }
};

struct tmade {
  std::vector<tpckwriteentry> entries;
  tmemorycontent content;

  void add(std::string name, std::string bytes, tpckmethod method = tpckmethod::smaller) {
    entries.push_back({std::move(name), static_cast<int64_t>(bytes.size()), method});
    content.data.push_back(std::move(bytes));
  }
  std::string write(const tpckwriteoptions& options, std::vector<tpckwritten>* written = nullptr) {
    tpckmemoryoutput out;
    std::vector<tpckwritten> fields = writepck(entries, content, out, options);
    if (written) {
      *written = fields;
    }
    return out.bytes;
  }
};

std::string readentry(tdiraccesspckf& archive, const std::string& name) {
  std::unique_ptr<tdiraccessfilebase> file =
      archive.openfile(u"/" + std::u16string(name.begin(), name.end()));
  if (!file) {
    return "<cannot open>";
  }
  std::string data;
  char block[4096];
  while (int32_t got = file->Read(block, sizeof block)) {
    data.append(block, static_cast<size_t>(got));
  }
  return data;
}

// Every entry of made reads back from bytes with its own data, in the layout asked for.
void expectreadsback(const tmade& made, const std::string& bytes, bool shortlayout) {
  tmemorystream stream(bytes);
  tdiraccesspckf archive;
  archive.stream = &stream;
  ASSERT_TRUE(archive.init());
  EXPECT_EQ(archive.shortlayout, shortlayout);
  archive.ensureloaded();
  for (size_t i = 0; i < made.entries.size(); ++i) {
    SCOPED_TRACE(made.entries[i].name);
    EXPECT_EQ(readentry(archive, made.entries[i].name), made.content.data[i]);
  }
}

tmade mixedentries() {
  tmade made;
  made.add("a/empty", "");
  made.add("a/one", "x");
  made.add("a/text.txt", testbytes(70000, 1, true));
  made.add("a/random.bin", testbytes(50000, 2));
  made.add("b/large.txt", testbytes(300000, 3, true));
  made.add("b/large.bin", testbytes(200000, 4));
  made.add("b/forced.bin", testbytes(3000, 5), tpckmethod::deflate);
  made.add("c/stored.txt", testbytes(90000, 6, true), tpckmethod::stored);
  return made;
}

TEST(pckwriter, readsbackinbothlayoutswholeandinpieces) {
  struct tcase {
    const char* name;
    bool shortlayout;
    int32_t piecesize;
  };
  const tcase cases[] = {
      {"long, whole", false, pck::defaultpiecesize},
      {"long, pieces smaller than the window", false, 4096},
      {"long, pieces larger than the window", false, 65536},
      {"short", true, 4096},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tmade made = mixedentries();
    tpckwriteoptions options;
    options.shortlayout = c.shortlayout;
    options.piecesize = c.piecesize;
    expectreadsback(made, made.write(options), c.shortlayout);
  }
}

TEST(pckwriter, storesonlywhatdeflatingdoesnotshrink) {
  tmade made = mixedentries();
  tpckwriteoptions options;
  options.piecesize = 65536; // the large entries go in pieces
  std::vector<tpckwritten> written;
  made.write(options, &written);
  const int32_t expected[] = {0, 0, 1, 0, 1, 0, 1, 0};
  for (size_t i = 0; i < made.entries.size(); ++i) {
    SCOPED_TRACE(made.entries[i].name);
    EXPECT_EQ(written[i].method, expected[i]);
    EXPECT_EQ(written[i].size, static_cast<int32_t>(made.content.data[i].size()));
    if (written[i].method == pck::methodstored) {
      EXPECT_EQ(written[i].storedsize, written[i].size);
    } else if (made.entries[i].method == tpckmethod::smaller) {
      EXPECT_LT(written[i].storedsize, written[i].size);
    }
  }
  EXPECT_EQ(written[0].offset, 0) << "an empty entry points at the start";
}

TEST(pckwriter, sameoutputwhateverthethreads) {
  tmade made = mixedentries();
  tpckwriteoptions options;
  options.piecesize = 8192;
  options.threads = 1;
  const std::string one = made.write(options);
  for (unsigned threads : {2u, 3u, 8u}) {
    options.threads = threads;
    EXPECT_EQ(made.write(options), one) << threads << " threads";
  }
}

TEST(pckwriter, deflatelevelsreadback) {
  for (int level : {1, 9}) {
    tmade made = mixedentries();
    tpckwriteoptions options;
    options.level = level;
    options.piecesize = 65536;
    expectreadsback(made, made.write(options), false);
  }
}

TEST(pckwriter, emptylistisaheaderonly) {
  tmade made;
  const std::string bytes = made.write({});
  EXPECT_EQ(bytes, pckheader(0));
  tmemorystream stream(bytes);
  tdiraccesspckf archive;
  archive.stream = &stream;
  EXPECT_TRUE(archive.init());
}

TEST(pckwriter, findsproblemsbeforewriting) {
  struct tcase {
    const char* name;
    std::vector<tpckwriteentry> entries;
    bool shortlayout;
    std::vector<size_t> indexes;
    std::vector<tpckproblem> problems;
  };
  const std::string longest(1000, 'n');
  const tpckwriteentry big{"big", int64_t(1) << 30, tpckmethod::stored};
  const tcase cases[] = {
      {"empty name", {{"", 1}}, false, {0}, {tpckproblem::namelength}},
      {"name of 1001 bytes", {{"a", 1}, {longest + "n", 1}}, false, {1}, {tpckproblem::namelength}},
      {"name of 1000 bytes after the first", {{"a", 1}, {longest, 1}}, false, {}, {}},
      {"first name of 1000 bytes", {{longest, 1}}, true, {0}, {tpckproblem::firstnamelength}},
      {"2 GiB", {{"a", int64_t(1) << 31}}, false, {0}, {tpckproblem::toolarge}},
      {"just under 2 GiB", {{"a", (int64_t(1) << 31) - 1000}}, false, {}, {}},
      {"stored data beyond 2 GiB", {big, big, {"c", 0}}, false, {1}, {tpckproblem::beyondlimit}},
      {"deflated data may fit", {{"a", int64_t(1) << 30}, {"b", int64_t(1) << 30}}, false, {}, {}},
      {"short layout stores everything",
       {{"a", int64_t(1) << 30}, {"b", int64_t(1) << 30}},
       true,
       {1},
       {tpckproblem::beyondlimit}},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tpckwriteoptions options;
    options.shortlayout = c.shortlayout;
    std::vector<size_t> indexes;
    std::vector<tpckproblem> problems;
    for (const tpckfinding& found : checkpckentries(c.entries, options)) {
      indexes.push_back(found.index);
      problems.push_back(found.problem);
    }
    EXPECT_EQ(indexes, c.indexes);
    EXPECT_EQ(problems, c.problems);
  }
}

TEST(pckwriter, tablethatpushesthefirstdatabeyondrecognition) {
  // 30,000 names of 1,000 bytes make a table of 30 MB: a first entry with data cannot be found
  // where recognition looks, an empty one points at the start and can.
  std::vector<tpckwriteentry> entries;
  for (int i = 0; i < 30000; ++i) {
    std::string name = std::to_string(i);
    entries.push_back({name + std::string(999 - name.size(), 'x'), 1});
  }
  auto problems = checkpckentries(entries, {});
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].problem, tpckproblem::firstoffset);
  entries[0].size = 0;
  EXPECT_TRUE(checkpckentries(entries, {}).empty());
}

TEST(pckwriter, sourcethatchangedstopsthewrite) {
  struct tcase {
    const char* name;
    int64_t size; // what the entry says; the source holds 100000 bytes
    int32_t piecesize;
  };
  const tcase cases[] = {
      {"shorter", 150000, pck::defaultpiecesize},
      {"longer", 60000, pck::defaultpiecesize},
      {"longer, in pieces", 60000, 16384},
      {"shorter, in pieces", 150000, 16384},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    tmade made;
    made.add("first", "fine");
    made.add("changing", testbytes(100000, 7, true));
    made.entries[1].size = c.size;
    tpckwriteoptions options;
    options.piecesize = c.piecesize;
    try {
      made.write(options);
      ADD_FAILURE() << "written";
    } catch (const epckwrite& error) {
      EXPECT_EQ(error.finding.index, 1u);
      EXPECT_EQ(error.finding.problem, tpckproblem::changed);
    }
  }
}

// Carried entries whose stored bytes sit in one source string, copied by the content itself
// straight into the output (as a rewrite copies between files), or read like any other source
// when copying is off.
class tcopyingcontent : public tpckcontent {
public:
  std::string source;
  std::vector<int64_t> offsets; // of each entry's stored bytes in source; -1: not carried
  std::vector<std::string> own; // the data of entries not carried
  std::vector<int32_t> stored;
  tpckmemoryoutput* out = nullptr;     // where copies go; null: nothing is copied
  size_t copyable = std::string::npos; // source bytes a copy can still reach

  std::unique_ptr<tstream> open(size_t index) override {
    return std::make_unique<tmemorystream>(offsets[index] < 0
                                               ? own[index]
                                               : source.substr(static_cast<size_t>(offsets[index]),
                                                               static_cast<size_t>(stored[index])));
  }
  bool copies(size_t index) override { return out && offsets[index] >= 0; }
  bool copyfollows(size_t before, size_t after) override {
    return offsets[before] + stored[before] == offsets[after];
  }
  int64_t copy(size_t index, int64_t start, int64_t count, int64_t position) override {
    std::string bytes =
        source.substr(0, copyable)
            .substr(static_cast<size_t>(offsets[index] + start), static_cast<size_t>(count));
    out->writeat(position, bytes.data(), bytes.size());
    return static_cast<int64_t>(bytes.size());
  }
};

TEST(pckwriter, copiedrunsgivethesamebytesasreading) {
  // Stored bytes of carried entries laid out in the source: a run of three, a gap, a run of two.
  const std::string source = testbytes(5000, 11);
  struct tentrycase {
    const char* name;
    int64_t offset; // -1: new data
    int32_t stored;
  };
  const tentrycase layout[] = {
      {"a", 0, 1000},  {"b", 1000, 500}, {"c", 1500, 0},   {"d", 1500, 700},
      {"e", -1, 3000}, {"f", 2200, 300}, {"g", 3000, 800}, {"h", 3800, 1200},
  };
  tmade made;
  tcopyingcontent content;
  content.source = source;
  for (const tentrycase& entry : layout) {
    tpckwriteentry write{entry.name, entry.stored, tpckmethod::carried};
    write.carried.storedsize = entry.stored;
    if (entry.offset < 0) {
      write = {entry.name, entry.stored, tpckmethod::smaller};
    }
    made.entries.push_back(write);
    content.offsets.push_back(entry.offset);
    content.stored.push_back(entry.stored);
    content.own.push_back(entry.offset < 0 ? testbytes(3000, 12, true) : "");
  }
  tpckwriteoptions options;
  tpckmemoryoutput read;
  writepck(made.entries, content, read, options);
  tpckmemoryoutput copied;
  content.out = &copied;
  writepck(made.entries, content, copied, options);
  EXPECT_EQ(copied.bytes, read.bytes);

  // The source ends inside "g": the write stops and names it, not the run's first entry.
  tpckmemoryoutput cut;
  content.out = &cut;
  content.copyable = 3500;
  try {
    writepck(made.entries, content, cut, options);
    ADD_FAILURE() << "written";
  } catch (const epckwrite& error) {
    EXPECT_EQ(made.entries[error.finding.index].name, "g");
    EXPECT_EQ(error.finding.problem, tpckproblem::changed);
  }
}

TEST(pckwriter, sourcefailurepassesout) {
  tmade made = mixedentries();
  made.content.failing.assign(made.entries.size(), false);
  made.content.failing[5] = true;
  tpckwriteoptions options;
  options.piecesize = 4096;
  EXPECT_THROW(made.write(options), std::runtime_error);
}

} // namespace
