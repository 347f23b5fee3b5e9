// ZIP-family walkers: the file is followed record by record (local headers, central directory,
// end record) until its end of central directory record, and only claimed.
#include <cstdint>
#include <limits>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"

namespace {

constexpr std::uint32_t LocalHeader = 0x04034B50;
constexpr std::uint32_t CentralHeader = 0x02014B50;
constexpr std::uint32_t EndRecord = 0x06054B50;
// An office document's records are held whole; one larger than this is not believed.
constexpr std::uint32_t MaxOoxmlRecord = 0xC800000;
// A foreign signature after this held position ends a plain ZIP instead of rolling it back.
constexpr std::int64_t MinZipEnd = 100;

enum class TZipKind { Zip, CdrZip, Ooxml };

void WalkZip(std::int64_t Offset, TZipKind Kind) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream();
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (GetLE32(Carve.Buffer.data()) != LocalHeader) return;
  const bool readsAll = Kind == TZipKind::Ooxml;
  // The office loader's positions are 32-bit signed.
  const std::int64_t limit = readsAll ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int64_t>::max() / 2;
  std::int64_t q = 0;
  std::uint8_t h[46];
  for (;;) {
    if (!Carve.LoadUpTo(q + 4) || !Carve.ReadHeld(q, h, 4)) return;
    const std::uint32_t signature = GetLE32(h);
    std::uint32_t length;
    if (signature == LocalHeader) {
      if (!Carve.LoadUpTo(q + 30) || !Carve.ReadHeld(q, h, 30)) return;
      length = 30u + GetLE16(h + 26) + GetLE16(h + 28) + GetLE32(h + 18);
    } else if (signature == CentralHeader) {
      if (!Carve.LoadUpTo(q + 46) || !Carve.ReadHeld(q, h, 46)) return;
      length = 46u + GetLE16(h + 28) + GetLE16(h + 30) + GetLE16(h + 32);
    } else if (signature == EndRecord) {
      if (!Carve.LoadUpTo(q + 22) || !Carve.ReadHeld(q, h, 22)) return;
      length = 22u + GetLE16(h + 20);
    } else {
      if (Kind == TZipKind::Zip && q > MinZipEnd) Carve.ValidEnd(Carve.Loaded);
      return;
    }
    // A length that wrapped to nothing would hold the walk on one record for ever.
    if (length == 0) return;
    if (readsAll && length > MaxOoxmlRecord) return;
    std::int64_t rest = length;
    if (!readsAll && !Carve.ClaimRecordUnread(q, rest)) return;
    q += rest;
    if (q > limit || !Carve.LoadUpTo(q)) return;
    if (signature == EndRecord) {
      Carve.ValidEnd(Carve.Loaded);
      return;
    }
  }
}

}  // namespace

void SkipZip(std::int64_t Offset) { WalkZip(Offset, TZipKind::Zip); }
void SkipCdrZip(std::int64_t Offset) { WalkZip(Offset, TZipKind::CdrZip); }
void SkipOoxmlZip(std::int64_t Offset) { WalkZip(Offset, TZipKind::Ooxml); }
