// What findentry, stat and a listing of one path answer, as lines to compare: from an archive's
// engine, and from the linear searches of tests/reference/lookup.h over a table.
#pragma once

#include <string>
#include <vector>

#include "diraccess/Unitdiraccessarchive.h"

using namespace pckx;

std::vector<std::string> lookups(tdiraccessarchive& archive, const std::u16string& path);
std::vector<std::string> lookups(const tentrytable& table, const std::u16string& path);
