// MP4, 3GP and MOV files: the top-level boxes after ftyp are walked until a box that is not one of
// the accepted types; the major brand picks the extension and whether the file is saved at all.
#include <algorithm>
#include <cstring>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "engine/ScanSettings.h"
#include "source/ByteFields.h"
#include "source/SourceReader.h"

namespace {

constexpr std::int64_t BoxHeaderBytes = 8;
constexpr std::int64_t LargeBoxHeaderBytes = 16;  // size 1: a 64-bit size follows the type
constexpr std::uint32_t FtypSizeLimit = 256;

bool AcceptedBox(const std::uint8_t* Type) {
  static constexpr const char* Types[] = {"moov", "mdat", "free", "wide", "uuid", "isom"};
  return std::any_of(std::begin(Types), std::end(Types),
                     [Type](const char* T) { return std::memcmp(Type, T, 4) == 0; });
}

// The extension and the selection bit of a major brand.
struct TBrandChoice {
  const char* Extension;
  std::uint32_t Bit;
};

TBrandChoice ChooseByBrand(const std::uint8_t* Brand) {
  if (std::memcmp(Brand, "3gp", 3) == 0) return {".3GP", ts3GP};
  if (std::memcmp(Brand, "mp4", 3) == 0) return {".MP4", tsMP4};
  return {".MOV", tsMOV};
}

}  // namespace

void CarveIsoMedia(const std::string& Folder, std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  const TBrandChoice choice = ChooseByBrand(Carve.Buffer.data() + 8);
  if ((TypeSelection & choice.Bit) != 0) Carve.ChooseMode(Folder, choice.Extension);
  if (Carve.SaveMode()) {
    if (!Carve.CreateOutputFile()) return;
  } else {
    Carve.UseMemoryStream();
  }
  if (!Carve.HoldStartSector()) return;
  const std::uint8_t* first = Carve.Buffer.data();
  if (first[0] != 0 || first[1] != 0 || std::memcmp(first + 4, "ftyp", 4) != 0) return;
  const std::uint32_t ftypSize = GetBE32(first);
  // A box is never smaller than its header.
  if (ftypSize >= FtypSizeLimit || ftypSize < BoxHeaderBytes) return;

  // The most bytes the file can still have: every sector from the start to RangeEnd.
  const std::int64_t sector = Carve.SectorBytes;
  const std::int64_t room = (RangeEnd + 1 - Carve.StartSector) * sector;
  std::int64_t q = ftypSize;       // next box header within the held bytes
  std::int64_t length = ftypSize;  // the same position counted from the file's first byte
  for (;;) {
    std::uint8_t header[LargeBoxHeaderBytes];
    // Every box so far was taken whole and no free sector is left for another header: the file
    // ends at RangeEnd (a load that fails inside a box still gives the file back).
    std::int64_t next;
    if (q + BoxHeaderBytes > Carve.Loaded && !Carve.NextFreeSector(next)) break;
    if (!Carve.LoadUpTo(q + BoxHeaderBytes) || !Carve.ReadHeld(q, header, BoxHeaderBytes)) return;
    if (!AcceptedBox(header + 4)) break;
    std::uint64_t size = GetBE32(header);
    if (size == 0) break;  // runs to the end of a file whose end is not known
    if (size == 1) {
      if (!Carve.LoadUpTo(q + LargeBoxHeaderBytes) || !Carve.ReadHeld(q, header, LargeBoxHeaderBytes)) return;
      size = GetBE64(header + 8);
      if (size < static_cast<std::uint64_t>(LargeBoxHeaderBytes)) break;
    } else if (size < static_cast<std::uint64_t>(BoxHeaderBytes)) {
      break;
    }
    // A box beyond the sectors left cannot be loaded: give the file back now.
    if (size > static_cast<std::uint64_t>(std::max<std::int64_t>(room - length, 0))) return;
    if (!Carve.TakeRecord(q, length, static_cast<std::int64_t>(size))) return;
  }
  Carve.ValidEnd(length, TCut::Always, true);
}
