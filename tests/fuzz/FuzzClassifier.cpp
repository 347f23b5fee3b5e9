// The sector classifier and both clock-reference decoders on any 0 to 2048 bytes: the answer for
// a short buffer is the answer for the scan's zero-filled 2048-byte sector, and no byte past the
// first 513 changes it. The decoders agree with the clock read bit by bit from the pack header.
#include "fuzz/FuzzKit.h"

#include "engine/Classifier.h"

#include <array>

namespace {

// The clock reference as the pack header lays it out from bit Prefix of byte 4 on (the bits
// counted from the most significant): SCR bits 32..30, a marker, bits 29..15, a marker, bits
// 14..0, a marker. NoScr when a marker is clear.
std::int64_t ScrBitByBit(const std::uint8_t* Data, int Prefix) {
  int at = 4 * 8 + Prefix;
  const auto bit = [&] {
    const int b = (Data[at / 8] >> (7 - at % 8)) & 1;
    ++at;
    return b;
  };
  std::int64_t scr = 0;
  bool markers = true;
  for (const int bits : {3, 15, 15}) {
    for (int i = 0; i < bits; ++i) scr = scr * 2 + bit();
    if (bit() != 1) markers = false;
  }
  return markers ? scr : NoScr;
}

}  // namespace

FUZZ_MAX_INPUT(2048);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > FuzzMaxInput()) return 0;
  const TSectorKind Short = IdentifySector(Data, Size);

  // Bytes past the end of a short buffer count as zero.
  std::array<std::uint8_t, 2048> Sector{};
  if (Size > 0) std::memcpy(Sector.data(), Data, Size);
  FUZZ_CHECK(IdentifySector(Sector.data(), Sector.size()) == Short);
  // Nor do bytes past the first 513, whether zero or the opposite of the input's.
  std::array<std::uint8_t, 2048> Zeroed = Sector;
  std::fill(Zeroed.begin() + IdentifyBytes, Zeroed.end(), 0);
  FUZZ_CHECK(IdentifySector(Zeroed.data(), Zeroed.size()) == Short);
  for (std::size_t i = IdentifyBytes; i < Sector.size(); ++i) Sector[i] = static_cast<std::uint8_t>(~Sector[i]);
  FUZZ_CHECK(IdentifySector(Sector.data(), Sector.size()) == Short);

  if (Size >= ScrHeaderBytes) {
    // MPEG-2 packs begin with the bits 01, MPEG-1 packs with 0010.
    FUZZ_CHECK(DecodeScrMpeg2(Data) == ScrBitByBit(Data, 2));
    FUZZ_CHECK(DecodeScrMpeg1(Data) == ScrBitByBit(Data, 4));
  }
  return 0;
}
