#include "extraction/extractdir.h"

#include <cstdlib>
#include <string_view>
#include <thread>

#include "extraction/pipeline.h"
#include "extraction/walk.h"
#include "platform/console.h"

namespace pckx {

namespace {

class tconsolewalk : public twalkvisitor {
public:
  tconsolewalk(tfileopener& opener, trunstate& run, toutputside& output, console::tsink& console)
      : opener_(opener), run_(run), output_(output), console_(console) {}

  void refused(const twalkentry& entry, tfailure why) override {
    if (!run_.quiet) {
      console_.write(entry.local);
    }
    fail(failuretext(why));
    endline();
  }

  void directory(const twalkentry& entry) override {
    if (!run_.simulate) {
      output_.makedirectory(entry.local);
    }
  }

  void file(const twalkentry& entry) override {
    if (!run_.quiet) {
      // The path is on the console before the file is opened.
      console_.write(entry.local);
      console_.flush();
    }
    if (const char* failure =
            extractfile(opener_, entry, run_.simulate ? nullptr : &output_, nullptr)) {
      fail(failure);
    }
    endline();
  }

private:
  void fail(std::string_view reason) {
    ++run_.failures;
    if (!run_.quiet) {
      console_.write("    FAILED: ");
      console_.write(reason);
      console_.flush();
    }
  }

  void endline() {
    if (!run_.quiet) {
      console_.writeline("");
    }
  }

  tfileopener& opener_;
  trunstate& run_;
  toutputside& output_;
  console::tsink& console_;
};

// Walks with files opened through the opener that a console sink gives (the console itself, or
// the pipeline that performs the walk's output on the second thread).
template <class makeopener>
void walkwith(tdiraccessbase& archive, const std::u16string& path, trunstate& run,
              toutputside& output, twalkthreads threads, twalkbounds bounds, makeopener opener) {
  // Quiet simulation shows nothing and writes nothing: no work for a thread that performs it.
  if (threads == twalkthreads::one || (run.quiet && run.simulate)) {
    auto files = opener(console::standard());
    tconsolewalk walk(files, run, output, console::standard());
    walkarchive(archive, path, walk);
    return;
  }
  tpipeline pipeline(output, bounds.queued);
  auto files = opener(pipeline);
  tconsolewalk walk(files, run, pipeline, pipeline);
  std::exception_ptr error;
  try {
    walkarchive(archive, path, walk);
  } catch (...) {
    error = std::current_exception();
  }
  pipeline.finish(error);
}

} // namespace

twalkthreads defaultwalkthreads() {
  const char* setting = std::getenv("PCKEXTRACT_THREADS");
  if (setting && std::string_view(setting) == "1") {
    return twalkthreads::one;
  }
  return std::thread::hardware_concurrency() > 1 ? twalkthreads::two : twalkthreads::one;
}

std::unique_ptr<tprefetcher> walkprefetcher(tdiraccessarchive& archive, twalkthreads threads,
                                            int64_t bytes, tprefetchuse use) {
  if (threads == twalkthreads::one) {
    return nullptr;
  }
  return std::make_unique<tprefetcher>(archive, walkorder(archive), bytes, use);
}

void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run,
                toutputside& output, twalkthreads threads, twalkbounds bounds) {
  walkwith(archive, path, run, output, threads, bounds,
           [&](console::tsink&) { return tdiraccessopener(archive); });
}

void extractdir(tdiraccessarchive& archive, const std::u16string& path, trunstate& run,
                toutputside& output, twalkthreads threads, twalkbounds bounds) {
  // The table is loaded before the prefetcher is told the walk's order; a table that cannot be
  // loaded ends the run as the walk's first listing would.
  archive.ensureloaded();
  std::unique_ptr<tprefetcher> ahead = walkprefetcher(
      archive, threads, bounds.prefetched, run.simulate ? tprefetchuse::check : tprefetchuse::read);
  walkwith(archive, path, run, output, threads, bounds,
           [&](console::tsink& console) { return tarchiveopener(archive, console, ahead.get()); });
}

} // namespace pckx
