#include "extraction/extractentries.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "extraction/aheadwriter.h"
#include "extraction/capturedentry.h"
#include "extraction/entryreading.h"
#include "platform/exceptions.h"
#include "platform/filetree.h"

using namespace pckx;

namespace {

// Raised to end the extraction once the output can take nothing more.
struct tfull {};

// Files handed to the helper at once at most, and their bytes: enough for several directories of
// small files, little memory beside what is read ahead.
constexpr size_t aheadwindow = 1024;
constexpr size_t aheadwindowbytes = 1024 * 1024;
// Files taken in their turn only after one could not be made ahead (something stood there, say):
// over a tree that is there already, nearly every one would fail.
constexpr size_t aheadpause = 1024;

// Whether files are made ahead on a second thread: where there are two, the output side makes
// them, and each file's directories do not hang on what was selected before it.
bool writesahead(const toutputside& output, const textractchoice& choice) {
  return choice.threads == twalkthreads::two && output.writesahead() && !choice.makeparents;
}

// One place of the window gathered ahead of its turn, and what its turn does.
struct tstep {
  enum class tkind : uint8_t {
    skipped,   // not selected, or a directory made already: nothing
    directory, // made in its turn
    madeahead, // a directory made ahead: it stays in its turn
    refused,   // told in its turn
    file,      // extracted in its turn
    job,       // a file made ahead, or extracted in its turn when it could not be
  };
  const tplaced* place;
  tkind kind = tkind::skipped;
  bool opened = false; // a file opened while gathering: data, or the reason it could not be
  std::unique_ptr<tcapturedentry> data;
  std::string reason;
};

class textractor final : public taheadwriter::tjobs {
public:
  textractor(const tpckarchive& archive, toutputside& output, const textractchoice& choice,
             tentryreport& report)
      : archive_(archive), output_(output), choice_(choice), report_(report),
        reading_(archive, choice.ahead), progress_(choice.progress, choice.totals) {
    if (writesahead(output, choice)) {
      ahead_ = std::make_unique<taheadwriter>(output, *this, 1);
    }
  }

  void takeall(const std::vector<tplaced>& order) {
    for (size_t at = 0; at < order.size();) {
      if (ahead_) {
        at = gather(order, at);
        takewindow();
      } else {
        take(order[at++], nullptr);
      }
    }
  }

  const textracted& done() const { return done_; }
  void finish() { progress_.finish(); }

private:
  // In the walk's order, as one thread goes; step holds what was gathered of the place.
  void take(const tplaced& place, tstep* step) {
    if (!step && choice_.selected && !choice_.selected(place)) {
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
      extract(place, local, step);
    }
    progress_.entrydone();
  }

  void extract(const tplaced& place, const std::string& local, tstep* step) {
    if (choice_.makeparents) {
      makeparents(local);
    }
    std::string reason;
    try {
      std::unique_ptr<tentryreader> opened;
      tentryreader* reader;
      if (step && step->opened) {
        reader = step->data.get();
        reason = step->reason;
      } else {
        opened = reading_.open(place.index, reason);
        reader = opened.get();
      }
      // The file is made only once its entry can be read.
      if (reader) {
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

  // Gathers the window from order[at]: its places, the directories made ahead, and the files
  // read whole that are made ahead (jobs_). It ends after the first place that must go in its
  // turn with nothing made ahead behind it; where it ends.
  size_t gather(const std::vector<tplaced>& order, size_t at);
  // The window's places in the walk's order, with its files made ahead on two threads.
  void takewindow();
  void takestep(size_t index);
  // A file made ahead could not be: from step on as one thread goes, with nothing made ahead
  // behind it.
  void breakwindow(size_t step, taheadwriter::tresult result);
  // Removes every directory made ahead from the step after index on, the last first.
  void unmakedirectories(size_t index);

  std::string_view aheadlocal(size_t job) const override { return steps_[jobs_[job]].place->local; }
  void writeahead(size_t job, toutputfilebase& out) override;

  const tpckarchive& archive_;
  toutputside& output_;
  const textractchoice& choice_;
  tentryreport& report_;
  tentryreading reading_;
  tprogresscounter progress_;
  std::unordered_set<std::string> made_;
  textracted done_;

  std::vector<tstep> steps_;            // the window
  std::vector<size_t> jobs_;            // its steps made ahead
  taheadpaths paths_;                   // made ahead
  size_t pause_ = 0;                    // files left to take in their turn
  size_t reached_ = 0;                  // jobs reached in the walk's order
  bool running_ = false;                // the helper is on the window
  bool broken_ = false;                 // nothing is made ahead any more
  std::unique_ptr<taheadwriter> ahead_; // last: its helper goes first
};

size_t textractor::gather(const std::vector<tplaced>& order, size_t at) {
  steps_.clear();
  jobs_.clear();
  paths_.clear();
  reached_ = 0;
  broken_ = false;
  size_t bytes = 0;
  for (; at < order.size(); ++at) {
    tstep& step = steps_.emplace_back(tstep{&order[at]});
    const tplaced& place = order[at];
    if (choice_.selected && !choice_.selected(place)) {
      continue; // asked once, here
    }
    if (place.isdir()) {
      std::string local(place.local);
      if (made_.contains(local)) {
        continue;
      }
      bool ahead = paths_.take(place.local, false) && output_.makeahead(local);
      step.kind = ahead ? tstep::tkind::madeahead : tstep::tkind::directory;
      if (!ahead) {
        return at + 1;
      }
      continue;
    }
    if (place.refusal) {
      step.kind = tstep::tkind::refused;
      continue;
    }
    step.kind = tstep::tkind::file;
    auto size = static_cast<size_t>(archive_.entries()[static_cast<size_t>(place.index)].size);
    if (pause_ > 0 || jobs_.size() == aheadwindow || size > aheadbuffersize ||
        bytes + size > aheadwindowbytes || !paths_.take(place.local, true)) {
      pause_ -= pause_ > 0 ? 1 : 0;
      return at + 1;
    }
    step.opened = true;
    if (std::unique_ptr<tentryreader> reader = reading_.open(place.index, step.reason)) {
      step.data = std::make_unique<tcapturedentry>(*reader);
    }
    if (!step.data || !step.data->whole()) {
      return at + 1; // its failure is told in its turn
    }
    step.kind = tstep::tkind::job;
    jobs_.push_back(steps_.size() - 1);
    bytes += size;
  }
  return at;
}

void textractor::takewindow() {
  if (!jobs_.empty()) {
    ahead_->start(jobs_.size());
    running_ = true;
  }
  size_t index = 0;
  try {
    for (; index < steps_.size(); ++index) {
      takestep(index);
    }
  } catch (...) {
    // Nothing made ahead of the stop stays: the files, then the directories that held them.
    if (running_) {
      ahead_->stop(reached_);
      running_ = false;
    }
    unmakedirectories(index);
    throw;
  }
  if (running_) {
    ahead_->stop(jobs_.size());
    running_ = false;
  }
}

void textractor::takestep(size_t index) {
  tstep& step = steps_[index];
  const tplaced& place = *step.place;
  switch (step.kind) {
  case tstep::tkind::skipped:
    return;
  case tstep::tkind::refused:
    failed(place, place.refusal);
    progress_.entrydone();
    return;
  case tstep::tkind::madeahead:
    if (!broken_) {
      made_.insert(std::string(place.local));
      output_.keepahead(std::string(place.local));
      return;
    }
    break;
  case tstep::tkind::job:
    if (!broken_) {
      taheadwriter::tresult result = ahead_->await(reached_);
      if (result == taheadwriter::tresult::written) {
        // As the copy tells them: a stop there leaves the file unfinished, so it goes.
        progress_.copied(static_cast<int64_t>(step.data->total()));
        ++reached_;
        output_.keepahead(std::string(place.local));
        ++done_.extracted;
        progress_.entrydone();
        return;
      }
      breakwindow(index, result);
    }
    break;
  default:
    break;
  }
  if (running_) {
    // Every file made ahead was reached: the helper has left before the turn of this one.
    ahead_->stop(jobs_.size());
    running_ = false;
  }
  take(place, &step);
}

void textractor::breakwindow(size_t step, taheadwriter::tresult result) {
  ahead_->stop(reached_);
  running_ = false;
  unmakedirectories(step);
  broken_ = true;
  if (result == taheadwriter::tresult::full || result == taheadwriter::tresult::removed) {
    // A full disk, as a rule: the room of what was removed must be back before the retry.
    output_.settleremovals();
  }
  pause_ = aheadpause;
}

void textractor::unmakedirectories(size_t index) {
  for (size_t step = steps_.size(); step-- > index + 1;) {
    if (steps_[step].kind == tstep::tkind::madeahead) {
      output_.removeaheaddirectory(std::string(steps_[step].place->local));
    }
  }
}

void textractor::writeahead(size_t job, toutputfilebase& out) {
  const tcapturedentry& data = *steps_[jobs_[job]].data;
  if (data.total() > 0) {
    data.copyout(out.room(data.total()));
    out.commit(data.total());
  }
  out.close();
}

} // namespace

textracted extractentries(const tpckarchive& archive, const std::vector<tplaced>& order,
                          toutputside& output, const textractchoice& choice, tentryreport& report) {
  textractor extractor(archive, output, choice, report);
  try {
    extractor.takeall(order);
  } catch (const tfull&) {
    textracted done = extractor.done();
    done.full = true;
    return done;
  }
  extractor.finish();
  return extractor.done();
}
