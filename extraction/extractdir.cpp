#include "extraction/extractdir.h"

#include <string_view>

#include "extraction/walk.h"
#include "platform/console.h"

namespace pckx {

namespace {

class tconsolewalk : public twalkvisitor {
public:
  tconsolewalk(tdiraccessbase& archive, trunstate& run, toutputside& output)
      : archive_(archive), run_(run), output_(output) {}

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
    if (const char* failure = extractfile(archive_, entry, run_.simulate ? nullptr : &output_)) {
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
};

} // namespace

void extractdir(tdiraccessbase& archive, const std::u16string& path, trunstate& run,
                toutputside& output) {
  tconsolewalk walk(archive, run, output);
  walkarchive(archive, path, walk);
}

} // namespace pckx
