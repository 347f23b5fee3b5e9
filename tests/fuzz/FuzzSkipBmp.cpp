// SkipBmp: BMP pictures, walked only to claim their sectors.
#include "fuzz/FuzzKit.h"

#include "engine/Carvers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return fuzz::FuzzCarve(Data, Size, [](const std::string&, std::int64_t Offset) { SkipBmp(Offset); });
}
