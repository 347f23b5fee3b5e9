// SkipTiff: TIFF pictures and TIFF-based camera RAW, walked only to claim their sectors.
#include "fuzz/FuzzKit.h"

#include "engine/Carvers.h"

FUZZ_MAX_INPUT(fuzz::MaxCarveInput);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return fuzz::FuzzWalk(Data, Size, SkipTiff);
}
