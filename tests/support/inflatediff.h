// Our inflater against zlib's inflate, call by call, on the same bytes with the same chunking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One call's limits: how many more input bytes become available before it (when the decoder
// has used all it was given), and the room of its output buffer.
struct tinflatestep {
  uint32_t input;
  uint32_t room;
};

// Decodes data with both decoders, steps taken in turn (and again from the first when they run
// out). Empty when every call gave the same result code, input consumed, output and message;
// else what differed first, and at which call.
std::string inflatediff(const uint8_t* data, size_t size, const std::vector<tinflatestep>& steps);

// Steps made from the bytes of a fuzzer's input or a random source: sizes from 0 to a few
// hundred byte by byte, and larger ones up to 64 KiB.
uint32_t inflatestepsize(uint8_t code);
