// RIFF files state their whole length in their first eight bytes: they are carved by length.
#include <cstring>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"

namespace {

// The chunk size counts the bytes after its own field.
std::int64_t RiffLength(const std::uint8_t* Header) { return static_cast<std::int64_t>(GetLE32(Header + 4)) + 8; }

bool IsRiff(const std::uint8_t* Header) { return std::memcmp(Header, "RIFF", 4) == 0; }

}  // namespace

void CarveRiff(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  TCarve Carve(Offset, Folder, Extension);
  if (!Carve.Begin()) return;
  if (Carve.SaveMode() && !Carve.CreateOutputFile()) return;
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (!IsRiff(Carve.Buffer.data())) return;
  const std::int64_t length = RiffLength(Carve.Buffer.data());
  const std::int64_t sector = Carve.SectorBytes;
  std::int64_t claimed = sector;
  std::int64_t s;
  // The claim-only mode claims without reading; a short read in save mode ends the file there.
  while (claimed < length && Carve.ClaimNextFree(s)) {
    if (Carve.SaveMode() && (!Carve.ReadSector(s) || !Carve.AppendSector())) break;
    claimed += sector;
    Carve.CountProgress(claimed);
  }
  Carve.ValidEnd(length, TCut::WhenLonger);
}

void SkipCdrRiff(std::int64_t Offset) {
  constexpr std::int64_t MaxLength = 1048576000;
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  if (!IsRiff(Carve.Buffer.data())) return;
  const std::int64_t length = RiffLength(Carve.Buffer.data());
  if (length > MaxLength) return;
  const std::int64_t sector = Carve.SectorBytes;
  std::int64_t claimed = sector;
  std::int64_t s;
  while (claimed < length && Carve.ClaimNextFree(s)) {
    if (!Carve.ReadSector(s)) return;
    claimed += sector;
    Carve.CountProgress(claimed);
  }
  Carve.ValidEnd(length);
}

bool RiffVideoChunkHolds(const std::uint8_t* Header, std::int64_t Length) {
  auto digit = [](std::uint8_t c) { return c >= '0' && c <= '9'; };
  return digit(Header[0]) && digit(Header[1]) && Header[2] == 'd' && (Header[3] == 'c' || Header[3] == 'b') &&
         static_cast<std::int64_t>(GetLE32(Header + 4)) >= Length;
}
