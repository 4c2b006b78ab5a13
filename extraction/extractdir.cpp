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
  tconsolewalk(tdiraccessbase& archive, trunstate& run, toutputside& output, tprefetcher* ahead)
      : archive_(archive), run_(run), output_(output), ahead_(ahead) {}

  void refused(const twalkentry& entry, tfailure why) override {
    if (!run_.quiet) {
      console::write(entry.local);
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
      console::write(entry.local);
      console::flush();
    }
    if (const char* failure =
            extractfile(archive_, entry, run_.simulate ? nullptr : &output_, nullptr, ahead_)) {
      fail(failure);
    }
    endline();
  }

private:
  void fail(std::string_view reason) {
    ++run_.failures;
    if (!run_.quiet) {
      console::write("    FAILED: ");
      console::write(reason);
      console::flush();
    }
  }

  void endline() {
    if (!run_.quiet) {
      console::writeline("");
    }
  }

  tdiraccessbase& archive_;
  trunstate& run_;
  toutputside& output_;
  tprefetcher* ahead_;
};

} // namespace

twalkthreads defaultwalkthreads() {
  const char* setting = std::getenv("PCKEXTRACT_THREADS");
  if (setting && std::string_view(setting) == "1") {
    return twalkthreads::one;
  }
  return std::thread::hardware_concurrency() > 1 ? twalkthreads::two : twalkthreads::one;
}

std::unique_ptr<tprefetcher> walkprefetcher(tdiraccessbase& archive, twalkthreads threads,
                                            int64_t bytes) {
  auto* engine = dynamic_cast<tdiraccessarchive*>(&archive);
  if (threads == twalkthreads::one || !engine) {
    return nullptr;
  }
  return std::make_unique<tprefetcher>(*engine, bytes);
}

void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run,
                toutputside& output, twalkthreads threads, twalkbounds bounds) {
  std::unique_ptr<tprefetcher> ahead = walkprefetcher(archive, threads, bounds.prefetched);
  // Quiet simulation shows nothing and writes nothing: no work for a thread that performs it.
  if (threads == twalkthreads::one || (run.quiet && run.simulate)) {
    tconsolewalk walk(archive, run, output, ahead.get());
    walkarchive(archive, path, walk);
    return;
  }
  tpipeline pipeline(output, bounds.queued);
  tconsolewalk walk(archive, run, pipeline, ahead.get());
  std::exception_ptr error;
  try {
    walkarchive(archive, path, walk);
  } catch (...) {
    error = std::current_exception();
  }
  pipeline.finish(error);
}

} // namespace pckx
