#include "pck/sides.h"

#include <exception>
#include <thread>

#include "extraction/shown.h"
#include "pck/diagnostics.h"
#include "platform/pathinfo.h"

using namespace pckx;

std::unique_ptr<tside> openside(const std::string& path, const std::string& nameencoding) {
  auto side = std::make_unique<tside>();
  side->path = path;
  if (path != "-" && isdirectorypath(path)) {
    try {
      side->source = directorysource(path);
    } catch (const tsourceerror& error) {
      diagnose(shownpath(path), error.what());
      return nullptr;
    }
    return side;
  }
  side->archive = tarchive::open(path, nameencoding);
  if (!side->archive) {
    return nullptr;
  }
  side->source = archivesource(side->archive->pck(), path);
  return side;
}

namespace {

// Two sides of which the second is an archive. When the first is one too, the second (unless it
// is standard input) is loaded on a thread of its own from the start, and its entries placed
// there, while the first opens and its entries are placed: reading the two tables at once takes
// about half of what reading them in turn does. What the second's opening has to tell is told
// once the first has opened, and not at all when the first fails, as when they open in turn.
std::pair<std::unique_ptr<tside>, std::unique_ptr<tside>>
openarchives(const std::string& first, const std::string& second, const std::string& nameencoding) {
  if (first == "-" || isdirectorypath(first)) {
    std::unique_ptr<tside> a = openside(first, nameencoding);
    std::unique_ptr<tside> b = a ? openside(second, nameencoding) : nullptr;
    return {a && b ? std::move(a) : nullptr, std::move(b)};
  }
  tarchive::tloaded loaded;
  std::unique_ptr<tsource> source;
  std::exception_ptr failure;
  auto openb = [&] {
    try {
      loaded = tarchive::load(second, nameencoding);
      if (loaded.pck) {
        source = archivesource(*loaded.pck, second);
      }
    } catch (...) {
      failure = std::current_exception();
    }
  };
  std::jthread opener; // joined however this ends, before what it fills is gone
  if (second != "-") {
    opener = std::jthread(openb);
  }
  auto a = std::make_unique<tside>();
  a->path = first;
  a->archive = tarchive::open(first, nameencoding);
  if (!a->archive) {
    return {};
  }
  if (!opener.joinable()) {
    opener = std::jthread(openb);
  }
  a->source = archivesource(a->archive->pck(), first);
  opener.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  auto b = std::make_unique<tside>();
  b->path = second;
  b->archive = tarchive::told(second, std::move(loaded));
  if (!b->archive) {
    return {};
  }
  b->source = std::move(source);
  return {std::move(a), std::move(b)};
}

} // namespace

std::pair<std::unique_ptr<tside>, std::unique_ptr<tside>>
opensides(const std::string& first, const std::string& second, const std::string& nameencoding) {
  if (second == "-" || !isdirectorypath(second)) {
    return openarchives(first, second, nameencoding);
  }
  // Listing a large tree takes as long as reading an archive's table: the two run at once.
  auto b = std::make_unique<tside>();
  b->path = second;
  std::string trouble;
  std::exception_ptr failure;
  std::thread lister([&] {
    try {
      b->source = directorysource(second);
    } catch (const tsourceerror& error) {
      trouble = error.what();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  std::unique_ptr<tside> a;
  try {
    a = openside(first, nameencoding);
  } catch (...) {
    lister.join();
    throw;
  }
  lister.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  if (!a) {
    return {};
  }
  if (!b->source) {
    diagnose(shownpath(second), trouble);
    return {};
  }
  return {std::move(a), std::move(b)};
}

std::vector<const titem*> selecteditems(const tsource& source, tselection& selection) {
  std::vector<const titem*> items;
  items.reserve(selection.all() ? source.items().size() : 0);
  for (const titem& item : source.items()) {
    if (selection.all() || selection.selects(std::string(item.path), item.directory)) {
      items.push_back(&item);
    }
  }
  return items;
}

void diagnosefile(const tside& side, std::string_view path, std::string_view why) {
  diagnose(shownpath(side.path) + ": " + shownpath(path), why);
}
