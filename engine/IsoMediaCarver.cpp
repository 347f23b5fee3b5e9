// MP4, 3GP and MOV files: the top-level boxes after ftyp are walked until a box that is not one of
// the accepted types; the major brand picks the extension and whether the file is saved at all.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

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

// The first sector's ftyp box: its size, or 0 when the first sector is not one of these files.
std::uint32_t FtypSize(const std::uint8_t* First) {
  if (First[0] != 0 || First[1] != 0 || std::memcmp(First + 4, "ftyp", 4) != 0) return 0;
  const std::uint32_t size = GetBE32(First);
  // A box is never smaller than its header.
  return size >= FtypSizeLimit || size < BoxHeaderBytes ? 0 : size;
}

// What a box header tells the walk: 0 ends the file before the box (a type not accepted, size 0,
// a size below the header), 1 asks for the 64-bit size after the type, anything else is the size.
std::uint64_t BoxStep(const std::uint8_t* Header) {
  if (!AcceptedBox(Header + 4)) return 0;
  const std::uint32_t size = GetBE32(Header);
  if (size == 1) return 1;
  return size < BoxHeaderBytes ? 0 : size;
}

// The 64-bit size of a header of 16 bytes; 0 when it is below that header.
std::uint64_t LargeBoxSize(const std::uint8_t* Header) {
  const std::uint64_t size = GetBE64(Header + 8);
  return size < static_cast<std::uint64_t>(LargeBoxHeaderBytes) ? 0 : size;
}

// A box header read where it lies in the source: its size by BoxStep and LargeBoxSize (0 when it
// cannot be read), its type in Type.
std::uint64_t BoxInPlace(std::int64_t At, std::uint8_t (&Type)[4]) {
  std::uint8_t header[LargeBoxHeaderBytes];
  if (ReadWindowed(header, BoxHeaderBytes, At) != 0) return 0;
  std::memcpy(Type, header + 4, 4);
  const std::uint64_t step = BoxStep(header);
  if (step != 1) return step;
  return ReadWindowed(header, LargeBoxHeaderBytes, At) == 0 ? LargeBoxSize(header) : 0;
}

// A moov box read into memory for its sample tables; larger ones are not read.
constexpr std::uint64_t MoovReadLimit = 0x2000000;

// The boxes inside a container's payload, each handed to Fn with its type and payload; a size
// that does not fit ends the list.
template <class TFn>
void ForEachChild(const std::uint8_t* Payload, std::uint64_t Size, TFn Fn) {
  std::uint64_t at = 0;
  while (at + BoxHeaderBytes <= Size) {
    const std::uint64_t size = GetBE32(Payload + at);
    if (size < BoxHeaderBytes || size > Size - at) return;
    Fn(Payload + at + 4, Payload + at + BoxHeaderBytes, size - BoxHeaderBytes);
    at += size;
  }
}

// A sample table box's payload: version and flags, Skip further bytes, an entry count, entries.
struct TTable {
  const std::uint8_t* Data = nullptr;
  std::uint64_t Size = 0;
  // The entries of Width bytes that the count gives and the payload holds.
  std::uint64_t Count(std::uint64_t Width, std::uint64_t Skip = 0) const {
    if (!Data || Size < 8 + Skip) return 0;
    return std::min<std::uint64_t>(GetBE32(Data + 4 + Skip), (Size - 8 - Skip) / Width);
  }
};

// One track's sample table: a sample of at least Length bytes starts at file position Frame.
bool SampleStartsAt(const TTable& Stsc, const TTable& Stsz, const TTable& Offsets, bool Wide, std::uint64_t Frame,
                    std::uint64_t Length) {
  if (!Stsz.Data || Stsz.Size < 12) return false;
  const std::uint64_t fixedSize = GetBE32(Stsz.Data + 4);
  const std::uint64_t samples = fixedSize ? GetBE32(Stsz.Data + 8) : Stsz.Count(4, 4);
  const std::uint64_t ranges = Stsc.Count(12);
  const std::uint64_t chunks = Offsets.Count(Wide ? 8 : 4);
  std::uint64_t sample = 0, range = 0;
  for (std::uint64_t c = 0; c < chunks && sample < samples && range < ranges; ++c) {
    while (range + 1 < ranges && GetBE32(Stsc.Data + 8 + 12 * (range + 1)) <= c + 1) ++range;
    const std::uint64_t perChunk = std::min<std::uint64_t>(GetBE32(Stsc.Data + 8 + 12 * range + 4), samples - sample);
    std::uint64_t at = Wide ? GetBE64(Offsets.Data + 8 + 8 * c) : GetBE32(Offsets.Data + 8 + 4 * c);
    if (fixedSize) {
      if (Frame >= at && (Frame - at) / fixedSize < perChunk && (Frame - at) % fixedSize == 0) return fixedSize >= Length;
    } else {
      for (std::uint64_t i = 0; i < perChunk && at <= Frame; ++i) {
        const std::uint64_t size = GetBE32(Stsz.Data + 12 + 4 * (sample + i));
        if (at == Frame) return size >= Length;
        at += size;
      }
    }
    sample += perChunk;
  }
  return false;
}

// The moov's tracks: one of them has a sample of at least Length bytes at file position Frame.
bool MoovSampleStartsAt(const std::uint8_t* Moov, std::uint64_t Size, std::uint64_t Frame, std::uint64_t Length) {
  bool found = false;
  auto inside = [](const char* Type, auto Next) {
    return [Type, Next](const std::uint8_t* T, const std::uint8_t* P, std::uint64_t S) {
      if (std::memcmp(T, Type, 4) == 0) ForEachChild(P, S, Next);
    };
  };
  auto stbl = [&](const std::uint8_t* T, const std::uint8_t* P, std::uint64_t S) {
    if (found || std::memcmp(T, "stbl", 4) != 0) return;
    TTable stsc, stsz, offsets;
    bool wide = false;
    ForEachChild(P, S, [&](const std::uint8_t* CT, const std::uint8_t* CP, std::uint64_t CS) {
      if (std::memcmp(CT, "stsc", 4) == 0) stsc = {CP, CS};
      if (std::memcmp(CT, "stsz", 4) == 0) stsz = {CP, CS};
      if (std::memcmp(CT, "stco", 4) == 0) offsets = {CP, CS}, wide = false;
      if (std::memcmp(CT, "co64", 4) == 0) offsets = {CP, CS}, wide = true;
    });
    found = SampleStartsAt(stsc, stsz, offsets, wide, Frame, Length);
  };
  ForEachChild(Moov, Size, inside("trak", inside("mdia", inside("minf", stbl))));
  return found;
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
  const std::uint32_t ftypSize = FtypSize(Carve.Buffer.data());
  if (ftypSize == 0) return;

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
    // A size of 0 runs to the end of a file whose end is not known: the file ends before it.
    std::uint64_t size = BoxStep(header);
    if (size == 1) {
      if (!Carve.LoadUpTo(q + LargeBoxHeaderBytes) || !Carve.ReadHeld(q, header, LargeBoxHeaderBytes)) return;
      size = LargeBoxSize(header);
    }
    if (size == 0) break;
    // A box beyond the sectors left cannot be loaded: give the file back now.
    if (size > static_cast<std::uint64_t>(std::max<std::int64_t>(room - length, 0))) return;
    if (!Carve.TakeRecord(q, length, static_cast<std::int64_t>(size))) return;
  }
  Carve.ValidEnd(length, TCut::Always, true);
}

bool IsoMediaFrameInPlace(std::int64_t FileOffset, std::int64_t FrameOffset, std::int64_t FrameLength) {
  std::uint8_t first[BoxHeaderBytes];
  if (FrameOffset <= FileOffset || FrameLength <= 0 || ReadWindowed(first, BoxHeaderBytes, FileOffset) != 0) return false;
  const std::uint32_t ftypSize = FtypSize(first);
  if (ftypSize == 0) return false;
  // The boxes as they lie, none skipped: a frame lies inside the media data, and the box after it
  // is where the file's own walk finds it once the frame is left in place. Where the moov comes
  // first, nothing need follow the media data: the moov's sample tables say where frames begin.
  const std::int64_t frameEnd = FrameOffset + FrameLength;
  std::int64_t at = FileOffset + ftypSize;
  std::int64_t moovAt = -1;
  std::uint64_t moovSize = 0;
  std::uint8_t type[4];
  while (at <= FrameOffset) {
    const std::uint64_t size = BoxInPlace(at, type);
    if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - at)) return false;
    const std::int64_t end = at + static_cast<std::int64_t>(size);
    if (end > FrameOffset) {
      if (std::memcmp(type, "mdat", 4) != 0 || frameEnd > end) return false;
      if (moovAt < 0) return BoxInPlace(end, type) != 0;
      if (moovSize > MoovReadLimit) return false;
      std::vector<std::uint8_t> moov(moovSize);
      if (ReadWindowed(moov.data(), static_cast<std::int32_t>(moovSize), moovAt) != 0) return false;
      const std::uint64_t header = GetBE32(moov.data()) == 1 ? LargeBoxHeaderBytes : BoxHeaderBytes;
      return MoovSampleStartsAt(moov.data() + header, moovSize - header,
                                static_cast<std::uint64_t>(FrameOffset - FileOffset),
                                static_cast<std::uint64_t>(FrameLength));
    }
    if (std::memcmp(type, "moov", 4) == 0) moovAt = at, moovSize = size;
    at = end;
  }
  return false;
}
