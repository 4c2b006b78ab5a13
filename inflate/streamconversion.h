// The interface of a streaming converter (a decompressor): input handed over in blocks, output
// asked for into the caller's buffers, state kept between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pckx {

class tstreamconversion {
public:
  tstreamconversion() = default;
  tstreamconversion(const tstreamconversion&) = delete;
  tstreamconversion& operator=(const tstreamconversion&) = delete;

  // Text of the current errortype.
  virtual std::string errorstring();
  // The converter's own account of its last error (inflate's message), or "".
  virtual std::string detail() { return {}; }
  // Prepares a conversion; true when the converter is ready.
  virtual bool init();
  // Hands over the next input block, read in place until the next block or reset.
  virtual void setinput(const void* block, int32_t length);
  // Produces at most room bytes into buffer; the number written by this call.
  virtual int32_t getoutput(void* buffer, int32_t room);
  // True while the converter can go on with the input it holds.
  virtual bool hasinput();
  // Holds its place in the slot order; nothing calls it.
  virtual void spare();
  // The block just handed over was the last one.
  virtual void endofinput();
  // Back to the start; input is handed over again from its first byte.
  virtual void reset();
  // Releases what init set up.
  virtual void done();

  // Releases the object only; a converter that holds resources calls done itself.
  virtual ~tstreamconversion() = default;

  int32_t errortype = 0; // 0: no error; -3: damaged data
  bool quiet = false;    // a converter that reports what it finds on the console keeps still
};

// Error types of a converter and the texts errorstring gives for them. The negative values are
// zlib's result codes; the positive ones belong to the converter interface.
enum : int32_t {
  conversionnoerror = 0,
  conversioneofinput = 1,
  conversionoutputcap = 2,
  conversioninitialisation = 3,
  conversionstreamerror = -2,
  conversiondataerror = -3,
  conversionmemoryerror = -4,
  conversionbuffererror = -5,
};

struct tconversionerrortext {
  int32_t errortype;
  const char* text;
};

inline constexpr tconversionerrortext conversionerrortexts[] = {
    {conversionnoerror, "No error"},
    {conversioneofinput, "EOF input stream"},
    {conversionoutputcap, "Exceeded allowed output cap"},
    {conversioninitialisation, "library initialisation error (bad compression param?)"},
    {conversionstreamerror, "stream error"},
    {conversiondataerror, "data error"},
    {conversionmemoryerror, "memory error"},
    {conversionbuffererror, "buffer error"},
};

// The text of every error type missing from the table above.
inline constexpr const char* conversionothererrortext = "other error";

// A converter class: what an entry names, and what makes fresh instances, all fields zero.
struct tstreamconversionclass {
  std::unique_ptr<tstreamconversion> (*create)();
};

template <class T> std::unique_ptr<tstreamconversion> createconversion() {
  return std::make_unique<T>();
}

} // namespace pckx
