// ASF files: CarveAsf trusts the File Size of the File Properties Object; CarveWmv walks the
// top-level objects and ends the file after the Data Object.
#include <cstring>

#include "engine/AsfGuids.h"
#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"

namespace {

constexpr std::int64_t MaxAsfLength = 21474836480;  // 20 GiB
constexpr std::int64_t ObjectHeaderBytes = 24;
// The Data Object's own fields before its first packet.
constexpr std::uint64_t DataObjectHeadBytes = 50;
constexpr std::size_t FilePropertiesAt = 30;
constexpr std::size_t FileSizeAt = 70;

}  // namespace

void CarveAsf(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  TCarve Carve(Offset, Folder, Extension);
  if (!Carve.Begin()) return;
  if (Carve.SaveMode() && !Carve.CreateOutputFile()) return;
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  const std::uint8_t* first = Carve.Buffer.data();
  if (!AsfGuidIs(first + FilePropertiesAt, AsfFilePropertiesGuid)) return;
  const std::uint64_t fileSize = GetLE64(first + FileSizeAt);
  // A streamed file (written to a pipe or live) states no size: an empty file is no file.
  if (fileSize == 0 || fileSize > static_cast<std::uint64_t>(MaxAsfLength)) return;
  const auto length = static_cast<std::int64_t>(fileSize);
  const std::int64_t sector = Carve.SectorBytes;
  std::int64_t claimed = sector;
  std::int64_t s;
  // Past RangeEnd the file ends where it is; claim-only mode reads nothing after the first sector.
  while (claimed < length && Carve.ClaimNextFree(s)) {
    if (Carve.SaveMode() && (!Carve.ReadSector(s) || !Carve.AppendSector())) return;
    claimed += sector;
    Carve.CountProgress(claimed);
  }
  Carve.ValidEnd(length, TCut::WhenLonger);
}

void CarveWmv(const std::string& Folder, const std::string& Extension, std::int64_t Offset) {
  TCarve Carve(Offset, Folder, Extension);
  if (!Carve.Begin()) return;
  if (Carve.SaveMode()) {
    if (!Carve.CreateOutputFile()) return;
  } else {
    Carve.UseMemoryStream();
  }
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (!AsfGuidIs(Carve.Buffer.data(), AsfHeaderGuid)) return;
  std::int64_t q = 0;       // next object header within the held bytes
  std::int64_t length = 0;  // the same position counted from the file's first byte
  // The first object is the Header Object tested above; the memory window can bring q back to 0,
  // so the test of every later object follows the object count, not the position.
  bool first = true;
  for (;;) {
    std::uint8_t header[ObjectHeaderBytes];
    if (!Carve.LoadUpTo(q + ObjectHeaderBytes) || !Carve.ReadHeld(q, header, ObjectHeaderBytes)) return;
    if (!first && !AsfGuidInFamily(header, AsfFirstFamily) && !AsfGuidInFamily(header, AsfSecondFamily)) return;
    const std::uint64_t size = GetLE64(header + 16);
    if (size <= static_cast<std::uint64_t>(ObjectHeaderBytes) || size > static_cast<std::uint64_t>(MaxAsfLength))
      return;
    // A file written to a pipe or live states a Data Object of its head alone: a header
    // without data is no file.
    if (AsfGuidIs(header, AsfDataGuid) && size <= DataObjectHeadBytes) return;
    if (!Carve.TakeRecord(q, length, static_cast<std::int64_t>(size))) return;
    first = false;
    if (AsfGuidIs(header, AsfDataGuid)) break;
  }
  Carve.ValidEnd(length, TCut::Always);
}
