// libFuzzer entry point: arbitrary bytes as a sector, both as a short buffer and as the scan's
// zero-filled 2048-byte buffer.
#include "engine/Classifier.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void CheckKind(TSectorKind Kind) {
  if (Kind > skTSPacket && Kind != skFATDirectory) std::abort();
}

void CheckScr(std::int64_t Scr) {
  if (Scr != NoScr && (Scr < 0 || Scr >= (std::int64_t{1} << 33))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  CheckKind(IdentifySector(Data, Size));

  std::array<std::uint8_t, 2048> Sector{};
  const std::size_t Taken = Size < Sector.size() ? Size : Sector.size();
  if (Taken > 0) std::memcpy(Sector.data(), Data, Taken);
  const TSectorKind Whole = IdentifySector(Sector.data(), Sector.size());
  CheckKind(Whole);
  // Bytes past 512 matter only through the first byte of the 17th entry.
  if (Size <= 512 && Whole != IdentifySector(Data, Size)) std::abort();

  if (Size >= ScrHeaderBytes) {
    CheckScr(DecodeScrMpeg2(Data));
    CheckScr(DecodeScrMpeg1(Data));
  }
  return 0;
}
