/*
 * Converts between the rows a test writes, entry tables and printable lines, and serves such a
 * table as an archive. The archive keeps the given table apart and hands its engine a deep copy at
 * each reading, so the fix-up works on the copy and a second reading starts from the same input.
 */
#include "tests/support/tablearchive.h"

#include <cstdio>

#include "platform/codepage.h"

using namespace pckx;

trow dirrow(std::string name, double time, uint32_t attributes) {
  return {std::move(name), true, 0, time, attributes};
}

tentrytable tableof(const std::vector<trow>& rows) {
  tentrytable table;
  for (const trow& row : rows) {
    auto entry = std::make_unique<tdbentry>();
    entry->name = ansitowide(row.name);
    entry->isdir = row.isdir;
    entry->size = row.size;
    entry->time = row.time;
    entry->attributes = row.attributes;
    table.push_back(std::move(entry));
  }
  return table;
}

// Fields a row lacks, such as offset and stored size, are dropped, so tables that differ only
// there give equal rows. The entries must not be null.
std::vector<trow> rowsof(const tentrytable& table) {
  std::vector<trow> rows;
  for (const auto& entry : table) {
    rows.push_back(
        {widetoansi(entry->name), entry->isdir, entry->size, entry->time, entry->attributes});
  }
  return rows;
}

tentrytable copyof(const tentrytable& table) {
  tentrytable copy;
  for (const auto& entry : table) {
    // A null entry stays null, so positions in the copy match those in the original.
    copy.push_back(entry ? std::make_unique<tdbentry>(*entry) : nullptr);
  }
  return copy;
}

std::string describe(const trow& row) {
  char text[96];
  std::snprintf(text, sizeof text, " %s size=%d time=%g attributes=%08X",
                row.isdir ? "dir" : "file", row.size, row.time, row.attributes);
  // The name is joined outside the fixed buffer, so a long one is not cut.
  return row.name + text;
}

std::vector<std::string> describe(const std::vector<trow>& rows) {
  std::vector<std::string> lines;
  for (const trow& row : rows) {
    lines.push_back(describe(row));
  }
  return lines;
}

std::string describe(const tdbentry* entry) {
  if (!entry) {
    return "(no entry)";
  }
  std::string name;
  for (char16_t unit : entry->name) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      char escaped[8]; // surrogates shown one by one
      std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(unit));
      name += escaped;
    } else {
      name += widetoansi(std::u16string(1, unit));
    }
  }
  char text[128];
  std::snprintf(text, sizeof text, " %s size=%d time=%g attributes=%08X input=%d%s",
                entry->isdir ? "dir" : "file", entry->size, entry->time, entry->attributes,
                entry->storedsize, entry->offset == madebynewentry ? " made" : "");
  return name + text;
}

std::vector<std::string> describe(const tentrytable& table) {
  std::vector<std::string> lines;
  for (const auto& entry : table) {
    lines.push_back(describe(entry.get()));
  }
  return lines;
}

std::unique_ptr<tdbentry> madeentry() {
  auto entry = std::make_unique<tdbentry>();
  // The marker lets describe tell entries the fix-up made from those the test gave.
  entry->offset = madebynewentry;
  return entry;
}

ttablearchive::ttablearchive(const std::vector<trow>& rows, bool fixup)
    : table(tableof(rows)), fix(fixup) {}

ttablearchive::ttablearchive(tentrytable given, bool fixup) : table(std::move(given)), fix(fixup) {}

void ttablearchive::readdirectory() {
  ++reads;
  // Assigned, not appended, so reading again does not double the entries.
  entries = copyof(table);
  if (fix) {
    fixdirectory();
  }
}

// The entry goes into table and reaches entries at the next reading. The reference stays valid
// while table grows, because the entry lives on the heap and just its pointer moves.
tdbentry& ttablearchive::add(const std::u16string& path) {
  table.push_back(std::make_unique<tdbentry>());
  table.back()->name = path;
  return *table.back();
}
