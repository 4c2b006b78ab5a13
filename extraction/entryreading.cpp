/*
 * Opens and reads archive entries, turning the library's tpckerror into a reason text; an empty
 * text from copy or test means success. With two walk threads the readers come from the
 * prefetcher, else straight from the archive, which is held by reference and must outlive this
 * object.
 */
#include "extraction/entryreading.h"

#include "extraction/extractdir.h"
#include "extraction/failures.h"

using namespace pckx;

tentryreading::tentryreading(const tpckarchive& archive, std::vector<int32_t> order,
                             tprefetchuse use)
    : archive_(archive) {
  // Otherwise ahead_ stays empty and order is not used.
  if (defaultwalkthreads() == twalkthreads::two) {
    ahead_ = std::make_unique<tprefetcher>(archive, std::move(order), prefetchbudget, use);
  }
}

std::unique_ptr<tentryreader> tentryreading::open(int32_t index, std::string& reason) {
  try {
    return ahead_ ? ahead_->openentry(index) : archive_.openentry(index);
  } catch (const tpckerror& error) {
    reason = error.reason();
    return nullptr;
  }
}

std::string tentryreading::copy(int32_t index, tentryreader& reader, toutputfilebase* out,
                                tcopyprogress* progress) {
  int64_t copied = 0;
  int32_t size = archive_.entries()[static_cast<size_t>(index)].size;
  if (out) {
    out->expect(size); // a file that ends shorter is not left under its name
  }
  try {
    copied = copyentry(reader, out, progress);
  } catch (const tpckerror& error) {
    return error.reason();
  }
  // Data can end early without an error, so the count is checked against the listed size.
  return copied < size ? failuretext(tfailure::truncated) : "";
}

std::string tentryreading::test(int32_t index, tcopyprogress* progress) {
  std::string reason;
  std::unique_ptr<tentryreader> reader = open(index, reason);
  return reader ? copy(index, *reader, nullptr, progress) : reason;
}
