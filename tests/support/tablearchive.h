// An archive whose table the test gives: the one table-fed archive of the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"

using namespace pckx;

// An entry as a test writes it.
struct trow {
  std::string name; // UTF-8, with the leading "/"
  bool isdir = false;
  int32_t size = 0;
  double time = 0;
  uint32_t attributes = 0;
};

trow dirrow(std::string name, double time = 0, uint32_t attributes = 0);

// The entries of rows (names widened through the code page), and the rows of a table.
tentrytable tableof(const std::vector<trow>& rows);
std::vector<trow> rowsof(const tentrytable& table);
tentrytable copyof(const tentrytable& table);

// One line per row or entry, to compare tables in a test's failure message. An entry's line
// shows its name (surrogates escaped), kind, size, time, attribute word, stored size (the tests
// keep an entry's place in the input there) and whether the fix-up made it.
std::string describe(const trow& row);
std::vector<std::string> describe(const std::vector<trow>& rows);
std::string describe(const tdbentry* entry);
std::vector<std::string> describe(const tentrytable& table);

// The directory entries that newentry makes in the tests carry this offset.
inline constexpr int32_t madebynewentry = -4711;
std::unique_ptr<tdbentry> madeentry();

// Reading puts a copy of table into entries, as a driver's readdirectory fills them, and fixes
// it up when fix is set. It counts its readings and records the indexes openfile prepares, and
// the entries that the fix-up makes carry madebynewentry. The fix-up's steps are open to tests.
class ttablearchive : public tdiraccessarchive {
public:
  explicit ttablearchive(const std::vector<trow>& rows = {}, bool fix = false);
  ttablearchive(tentrytable given, bool fix);

  void readdirectory() override;
  std::unique_ptr<tdbentry> newentry() override { return madeentry(); }
  void prepareentry(int32_t index) override { prepared.push_back(index); }

  // The entry of a name, appended to what reading gives.
  tdbentry& add(const std::u16string& path);

  using tdiraccessarchive::checklevel;
  using tdiraccessarchive::dropnegative;
  using tdiraccessarchive::missingdir;
  using tdiraccessarchive::sortentries;
  using tdiraccessarchive::splitdir;

  tentrytable table; // what reading gives
  bool fix;
  int reads = 0;
  std::vector<int32_t> prepared;
};
