#include "extraction/extractentries.h"

#include <memory>
#include <string>
#include <unordered_set>

#include "extraction/entryreading.h"
#include "platform/exceptions.h"
#include "platform/filetree.h"

using namespace pckx;

namespace {

// Raised to end the extraction once the output can take nothing more.
struct tfull {};

class textractor {
public:
  textractor(const tpckarchive& archive, toutputside& output, const textractchoice& choice,
             tentryreport& report)
      : output_(output), choice_(choice), report_(report), reading_(archive, choice.ahead),
        progress_(choice.progress, choice.totals) {}

  void take(const tplaced& place) {
    if (choice_.selected && !choice_.selected(place)) {
      return;
    }
    std::string local(place.local);
    if (place.isdir()) {
      makedirectory(local);
      return;
    }
    if (place.refusal) {
      failed(place, place.refusal);
    } else if (choice_.keepexisting && output_.exists(local)) {
      ++done_.kept;
    } else {
      extract(place, local);
    }
    progress_.entrydone();
  }

  const textracted& done() const { return done_; }
  void finish() { progress_.finish(); }

private:
  void extract(const tplaced& place, const std::string& local) {
    if (choice_.makeparents) {
      makeparents(local);
    }
    std::string reason;
    try {
      // The file is made only once its entry can be read.
      if (std::unique_ptr<tentryreader> reader = reading_.open(place.index, reason)) {
        std::unique_ptr<toutputfilebase> out = output_.createfile(local);
        // Closed by the copy when it ends, and then removed when it ended short; dropped
        // unclosed, with its temporary, when the data fail.
        reason = reading_.copy(place.index, *reader, out.get(), &progress_);
      }
    } catch (const EInOutError& error) {
      failed(place, error.reason()); // in the system's words
      if (choice_.stopwhenfull && error.code() == ioerrordiskfull) {
        throw tfull();
      }
      return;
    } catch (const esystemerror& error) {
      reason = error.error().text();
    } catch (const Exception& error) {
      reason = error.message();
    }
    if (!reason.empty()) {
      failed(place, reason);
      return;
    }
    ++done_.extracted;
  }

  void makedirectory(const std::string& local) {
    if (made_.insert(local).second) {
      output_.makedirectory(local);
    }
  }

  void makeparents(const std::string& local) {
    for (size_t slash = local.find('/'); slash != std::string::npos;
         slash = local.find('/', slash + 1)) {
      makedirectory(local.substr(0, slash));
    }
  }

  void failed(const tplaced& place, const std::string& reason) {
    ++done_.failures;
    report_.failed(place, reason);
  }

  toutputside& output_;
  const textractchoice& choice_;
  tentryreport& report_;
  tentryreading reading_;
  tprogresscounter progress_;
  std::unordered_set<std::string> made_;
  textracted done_;
};

} // namespace

textracted extractentries(const tpckarchive& archive, const std::vector<tplaced>& order,
                          toutputside& output, const textractchoice& choice, tentryreport& report) {
  textractor extractor(archive, output, choice, report);
  try {
    for (const tplaced& place : order) {
      extractor.take(place);
    }
  } catch (const tfull&) {
    textracted done = extractor.done();
    done.full = true;
    return done;
  }
  extractor.finish();
  return extractor.done();
}
