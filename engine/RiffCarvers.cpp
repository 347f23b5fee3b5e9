// RIFF files state their whole length in their first eight bytes: they are carved by length.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"

namespace {

// The chunk size counts the bytes after its own field.
std::int64_t RiffLength(const std::uint8_t* Header) { return static_cast<std::int64_t>(GetLE32(Header + 4)) + 8; }

bool IsRiff(const std::uint8_t* Header) { return std::memcmp(Header, "RIFF", 4) == 0; }

constexpr std::int64_t RiffHeaderBytes = 12;  // "RIFF", the chunk size, the form

// Count bytes of the file at At, read from the carve's own sectors in claim order; when they reach
// past the claimed ones, the next free sector is claimed (and held, in save mode) as the carve
// would have taken it. Claimed follows. False past RangeEnd or on a short read.
bool ReadFileBytes(TCarve& Carve, std::int64_t At, std::uint8_t* Dest, std::int64_t Count, std::int64_t& Claimed,
                   std::vector<std::uint8_t>& Sector) {
  const std::int64_t sector = Carve.SectorBytes;
  Sector.resize(static_cast<std::size_t>(sector));
  for (std::int64_t done = 0; done < Count;) {
    const std::int64_t index = (At + done) / sector, within = (At + done) % sector;
    while (index >= Carve.ClaimedCount()) {
      std::int64_t s;
      if (!Carve.ClaimNextFree(s)) return false;
      if (Carve.SaveMode() && (!Carve.ReadSector(s) || !Carve.AppendSector())) return false;
      Claimed += sector;
    }
    if (!Carve.ReadSector(Carve.ClaimList()[static_cast<std::size_t>(index)], Sector.data())) return false;
    const std::int64_t n = std::min(Count - done, sector - within);
    std::memcpy(Dest + done, Sector.data() + within, static_cast<std::size_t>(n));
    done += n;
  }
  return true;
}

}  // namespace

void CarveRiff(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  TCarve Carve(Offset, Folder, Extension);
  if (!Carve.Begin()) return;
  if (Carve.SaveMode() && !Carve.CreateOutputFile()) return;
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (!IsRiff(Carve.Buffer.data())) return;
  // An AVI past 1 GiB goes on in RIFF chunks of form AVIX, each right after the one before.
  const bool extends = std::memcmp(Carve.Buffer.data() + 8, "AVI ", 4) == 0;
  std::int64_t length = RiffLength(Carve.Buffer.data());
  const std::int64_t sector = Carve.SectorBytes;
  std::int64_t claimed = sector;
  std::int64_t s;
  std::vector<std::uint8_t> scratch;
  for (;;) {
    // The claim-only mode claims without reading; a short read in save mode ends the file there.
    while (claimed < length && Carve.ClaimNextFree(s)) {
      if (Carve.SaveMode() && (!Carve.ReadSector(s) || !Carve.AppendSector())) break;
      claimed += sector;
      Carve.CountProgress(claimed);
    }
    if (!extends || claimed < length) break;
    std::uint8_t next[RiffHeaderBytes];
    if (!ReadFileBytes(Carve, length, next, RiffHeaderBytes, claimed, scratch) || !IsRiff(next) ||
        std::memcmp(next + 8, "AVIX", 4) != 0)
      break;
    length += RiffLength(next);
  }
  // A sector taken only to read the header after the file is given back.
  Carve.ValidEnd(length, TCut::WhenLonger, true);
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
