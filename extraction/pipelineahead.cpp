// The second thread of the pipeline going through the batches it took, with files and
// directories made ahead of their turn where the output side makes them (extraction/
// aheadwriter.h): what is made ahead, and the ops performed in the walk's order.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "extraction/pipeline.h"

namespace pckx {

namespace {

// Files written in their turn only after one could not be written ahead (it existed, say):
// over a tree that is there already, nearly every file would.
constexpr size_t aheadpause = 1024;
// Files handed over at once at most. The two threads meet in one directory at the end of every
// run, where they take its lock in turn: runs of 4,096 files were measured 4-5% faster than of
// 1,024 on 100,000 small files and as fast on a mixed tree; 2,048 measured as fast as 4,096, with
// less than half of its bookkeeping (about 0.2 MB), and 16,384 no faster.
constexpr size_t aheadwindow = 2048;

} // namespace

void tpipeline::performall(std::vector<tbatch>& batches, tdone& done) {
  tplace at;
  while (at.batch < batches.size() && batches[at.batch].ops.empty()) {
    finishbatch(batches[at.batch++], done);
  }
  while (at.batch < batches.size()) {
    tplace end = at;
    if (ahead_) {
      end = gather(batches, at);
      performahead(batches, at, end, done);
    }
    if (end.batch < batches.size()) { // the op where making ahead stopped, in its turn
      perform(batches[end.batch], opat(batches, end), done);
      step(batches, end, done);
    }
    at = end;
  }
}

void tpipeline::step(std::vector<tbatch>& batches, tplace& at, tdone& done) {
  ++at.op;
  while (at.batch < batches.size() && at.op >= batches[at.batch].ops.size()) {
    finishbatch(batches[at.batch], done);
    ++at.batch;
    at.op = 0;
  }
}

tpipeline::tplace tpipeline::gather(std::vector<tbatch>& batches, tplace at) {
  units_.clear();
  locals_.clear();
  aheaddirs_.clear();
  dirsdone_ = 0;
  paths_.clear();
  for (; at.batch < batches.size(); ++at.op) {
    const tbatch& batch = batches[at.batch];
    if (at.op >= batch.ops.size()) {
      ++at.batch;
      at.op = static_cast<size_t>(-1);
      continue;
    }
    const top& op = batch.ops[at.op];
    if (op.kind == topkind::consolewrite || op.kind == topkind::consoleflush ||
        op.kind == topkind::releasechunk) {
      continue;
    }
    if (op.kind != topkind::makedirectory && op.kind != topkind::createfile) {
      break;
    }
    std::string_view local = std::string_view(batch.text).substr(op.first, op.count);
    if (op.kind == topkind::makedirectory) {
      if (!paths_.take(local, false)) {
        break;
      }
      if (std::string path(local); output_.makeahead(path)) {
        aheaddirs_.push_back({at, std::move(path)});
      }
      continue;
    }
    if (units_.size() == aheadwindow) {
      break;
    }
    tplace last = pause_ > 0 ? at : unitend(batches, at);
    if (last == at || !paths_.take(local, true)) {
      pause_ -= pause_ > 0 ? 1 : 0;
      break;
    }
    units_.push_back({at, last});
    locals_.push_back(local);
    at = last;
  }
  if (at.batch >= batches.size()) {
    return {batches.size(), 0};
  }
  return at;
}

tpipeline::tplace tpipeline::next(const std::vector<tbatch>& batches, tplace at) {
  ++at.op;
  while (at.batch < batches.size() && at.op >= batches[at.batch].ops.size()) {
    ++at.batch;
    at.op = 0;
  }
  return at;
}

// The filerelease of the file that the createfile at first makes, when everything between is
// that file's own and can be written ahead; else first.
tpipeline::tplace tpipeline::unitend(const std::vector<tbatch>& batches, tplace first) const {
  for (tplace at = next(batches, first); at.batch < batches.size(); at = next(batches, at)) {
    const tbatch& batch = batches[at.batch];
    const top& op = batch.ops[at.op];
    switch (op.kind) {
    case topkind::filerelease:
      return at;
    case topkind::fileexpect:
    case topkind::fileflush:
    case topkind::fileclose:
    case topkind::releasechunk:
      break;
    case topkind::write:
      for (size_t segment = op.first; segment < op.first + op.count; ++segment) {
        if (batch.segments[segment].room > aheadbuffersize) {
          return first;
        }
      }
      break;
    default:
      return first;
    }
  }
  return first;
}

void tpipeline::performahead(std::vector<tbatch>& batches, tplace at, tplace end, tdone& done) {
  aheadbatches_ = &batches;
  if (!units_.empty()) {
    ahead_->start(units_.size());
  }
  size_t unit = 0;
  auto result = taheadwriter::tresult::written;
  try {
    while (!(at == end)) {
      top& op = opat(batches, at);
      if (unit < units_.size() && at == units_[unit].first) {
        result = ahead_->await(unit);
        if (result != taheadwriter::tresult::written) {
          break;
        }
        for (; !(at == units_[unit].last); step(batches, at, done)) {
          settle(batches[at.batch], opat(batches, at), done);
        }
        settle(batches[at.batch], opat(batches, at), done);
        ++unit;
      } else if (dirsdone_ < aheaddirs_.size() && aheaddirs_[dirsdone_].where == at) {
        ++dirsdone_; // made already
        done.places += op.places;
      } else {
        perform(batches[at.batch], op, done);
      }
      step(batches, at, done);
    }
  } catch (...) {
    unmake(unit); // nothing behind the stop stays
    throw;
  }
  if (at == end) {
    return;
  }
  // The file could not be written ahead: from here on as one thread goes, with nothing made
  // ahead of it.
  unmake(unit + 1);
  if (result == taheadwriter::tresult::full || result == taheadwriter::tresult::removed) {
    // A full disk, as a rule: the room of what was removed must be back before the retry.
    output_.settleremovals();
  }
  pause_ = aheadpause;
  while (!(at == end)) {
    perform(batches[at.batch], opat(batches, at), done);
    step(batches, at, done);
  }
}

void tpipeline::unmake(size_t job) {
  if (!units_.empty()) {
    ahead_->stop(job);
  }
  for (size_t dir = aheaddirs_.size(); dir-- > dirsdone_;) {
    output_.removeaheaddirectory(aheaddirs_[dir].local);
  }
  aheaddirs_.resize(dirsdone_);
}

void tpipeline::settle(tbatch& batch, top& op, tdone& done) {
  if (op.kind == topkind::releasechunk) {
    perform(batch, op, done);
    return;
  }
  if (op.kind == topkind::write) {
    // As in its turn: the blocks go back once their bytes are in the file.
    for (size_t hold = op.holdfirst; hold < op.holdfirst + op.holdcount; ++hold) {
      batch.holds[hold].reset();
    }
  }
  done.places += op.places;
}

std::string_view tpipeline::aheadlocal(size_t job) const {
  return locals_[job];
}

void tpipeline::writeahead(size_t job, toutputfilebase& out) {
  const std::vector<tbatch>& batches = *aheadbatches_;
  const tunit& unit = units_[job];
  for (tplace at = next(batches, unit.first); !(at == unit.last); at = next(batches, at)) {
    const tbatch& batch = batches[at.batch];
    const top& op = batch.ops[at.op];
    switch (op.kind) {
    case topkind::fileexpect:
      out.expect(op.size);
      break;
    case topkind::write:
      writesegments(batch, op, out);
      break;
    case topkind::fileflush:
      out.flush();
      break;
    case topkind::fileclose:
      out.close();
      break;
    default:
      break;
    }
  }
}

} // namespace pckx
