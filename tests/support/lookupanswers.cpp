/*
 * Both overloads write the same report in the same order: the findentry line, the stat line, then
 * one line per listed member. One asks an archive's engine, the other the reference searches over
 * a table. Tests can compare the two vectors directly, so a change to the wording or order in one
 * must be made in the other.
 */
#include "tests/support/lookupanswers.h"

#include "platform/codepage.h"
#include "tests/reference/lookup.h"
#include "tests/support/tablearchive.h"

std::vector<std::string> lookups(tdiraccessarchive& archive, const std::u16string& path) {
  std::vector<std::string> lines;
  int32_t found = archive.findentry(path);
  lines.push_back("findentry " +
                  (found < 0 ? std::string("-1") : describe(archive.entries[found].get())));
  tdiraccessentry info;
  // Shows whether stat wrote to info: the reference expects this name to survive a failed stat.
  info.name = u"untouched";
  int32_t result = archive.stat(path, info);
  lines.push_back("stat " + std::to_string(result) + " " + widetoansi(info.name) + " " +
                  std::to_string(info.size) + (info.isdir ? " dir" : " file"));
  for (result = archive.findfirst(path, info); result == 0; result = archive.findnext(info)) {
    lines.push_back("member " + widetoansi(info.name) + (info.isdir ? " dir" : " file"));
  }
  archive.findclose(info);
  return lines;
}

std::vector<std::string> lookups(const tentrytable& table, const std::u16string& path) {
  std::vector<std::string> lines;
  int32_t found = reference::findentry(table, path);
  lines.push_back("findentry " + (found < 0 ? std::string("-1") : describe(table[found].get())));
  int32_t stated = reference::statentry(table, path);
  const tdbentry* entry = stated >= 0 ? table[stated].get() : nullptr;
  // Three outcomes: -1 is not found, an index names a table entry, and any other negative value is
  // a directory without an entry, reported with an empty name and size 0.
  lines.push_back(stated == -1 ? "stat 1 untouched 0 file"
                  : entry      ? "stat 0 " + widetoansi(extractname(entry->name)) + " " +
                                std::to_string(entry->size) + (entry->isdir ? " dir" : " file")
                          : std::string("stat 0  0 dir"));
  for (int32_t member : reference::listing(table, path)) {
    const tdbentry& listed = *table[static_cast<size_t>(member)];
    lines.push_back("member " + widetoansi(extractname(listed.name)) +
                    (listed.isdir ? " dir" : " file"));
  }
  return lines;
}
