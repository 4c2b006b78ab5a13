// The writer's output into a file written under a temporary name and renamed into place.
#pragma once

#include "format/writer.h"
#include "platform/atomicfile.h"

class tatomicoutput final : public pckx::tpckoutput {
public:
  explicit tatomicoutput(pckx::tatomicfile& file) : file_(file) {}
  void writeat(int64_t position, const void* data, size_t count) override {
    file_.writeat(position, data, count);
  }
  void truncate(int64_t size) override { file_.truncate(size); }

private:
  pckx::tatomicfile& file_;
};
