// The sector classifier and both clock-reference decoders on any 0 to 2048 bytes: as a short
// buffer and as the scan's zero-filled 2048-byte sector.
#include "fuzz/FuzzKit.h"

#include "engine/Classifier.h"

#include <array>

namespace {

void CheckKind(TSectorKind Kind) { FUZZ_CHECK(Kind <= skTSPacket || Kind == skFATDirectory); }

void CheckScr(std::int64_t Scr) { FUZZ_CHECK(Scr == NoScr || (Scr >= 0 && Scr < (std::int64_t{1} << 33))); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > 2048) return 0;
  const TSectorKind Short = IdentifySector(Data, Size);
  CheckKind(Short);

  std::array<std::uint8_t, 2048> Sector{};
  if (Size > 0) std::memcpy(Sector.data(), Data, Size);
  const TSectorKind Whole = IdentifySector(Sector.data(), Sector.size());
  CheckKind(Whole);
  // Bytes past the end of a short buffer count as zero.
  FUZZ_CHECK(Whole == Short);

  if (Size >= ScrHeaderBytes) {
    CheckScr(DecodeScrMpeg2(Data));
    CheckScr(DecodeScrMpeg1(Data));
  }
  return 0;
}
