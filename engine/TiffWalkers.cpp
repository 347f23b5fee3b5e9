// TIFF and the TIFF-based camera RAW files are walked by their IFDs and everything they point to;
// X3F files are read until the pointer to their closing directory; RAF files are claimed by the
// lengths in their header. Nothing is written; only the sectors stay claimed.
#include <cstring>
#include <unordered_set>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"
#include "source/SEShare.h"

namespace {

// No file of these kinds is taken to reach past 200 MiB.
constexpr std::uint64_t RawBound = 0xC800000;
// Sub-IFDs nest a few levels in real files; deeper nesting is a hostile file. So are more IFDs,
// or more entries, strips and tiles, than any real file has: they would cost hours or gigabytes.
constexpr int MaxIfdDepth = 16;
constexpr std::size_t MaxIfds = 65536;
constexpr std::uint64_t MaxSteps = 16777216;

struct TArray {
  std::uint32_t Count = 0;
  std::uint32_t Position = 0;
  std::uint32_t ValueSize = 0;
  bool Known = false;
};

// What one chain walk remembers from its entries.
struct TChainValues {
  TArray Strips, Free, Tiles;
  bool StripsAbsent = false;
  std::uint32_t ImageOffset = 0;
  std::uint32_t AlphaOffset = 0;
  std::uint32_t JpegPosition = 0;
  bool JpegKnown = false;
};

class TTiffWalk {
 public:
  explicit TTiffWalk(TCarve& Carve, bool BigEndian) : FCarve(Carve), FBigEndian(BigEndian) {}

  bool WalkTiffIfd(std::uint32_t IfdPosition, int Depth = 0);

 private:
  // Holds the file up to End; false past the bound, at RangeEnd or on a short read.
  bool LoadTo(std::uint64_t End) {
    if (End > RawBound) return false;
    return FCarve.LoadUpTo32(static_cast<std::int32_t>(End));
  }
  // Reads a field in the file's byte order, holding the file up to its end first.
  bool Read16(std::uint64_t Position, std::uint32_t& Value) {
    std::uint8_t b[2];
    if (!LoadTo(Position + 2) || !FCarve.ReadHeld(static_cast<std::int64_t>(Position), b, 2)) return false;
    Value = FBigEndian ? GetBE16(b) : GetLE16(b);
    return true;
  }
  bool Read32(std::uint64_t Position, std::uint32_t& Value) {
    std::uint8_t b[4];
    if (!LoadTo(Position + 4) || !FCarve.ReadHeld(static_cast<std::int64_t>(Position), b, 4)) return false;
    Value = FBigEndian ? GetBE32(b) : GetLE32(b);
    return true;
  }
  bool ReadSized(std::uint64_t Position, std::uint32_t Size, std::uint32_t& Value) {
    return Size == 2 ? Read16(Position, Value) : Read32(Position, Value);
  }
  bool Step() { return ++FSteps <= MaxSteps; }
  bool CheckTiffArrays(const TArray& Offsets, std::uint32_t CountsPosition, std::uint32_t CountsValueSize);
  bool WalkEntry(std::uint64_t Entry, TChainValues& Values, int Depth);

  TCarve& FCarve;
  const bool FBigEndian;
  std::unordered_set<std::uint32_t> FWalked;
  std::uint64_t FSteps = 0;
};

// Size in bytes of one value of a TIFF type; 0 for the types whose data is not walked, -1 for
// a type no file has.
int TypeSize(std::uint32_t Type) {
  switch (Type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return Type >= 13 && Type <= 20 ? 0 : -1;
  }
}

bool TTiffWalk::CheckTiffArrays(const TArray& Offsets, std::uint32_t CountsPosition, std::uint32_t CountsValueSize) {
  const auto count = static_cast<std::int32_t>(Offsets.Count);
  if (count <= 0) return true;
  if ((Offsets.ValueSize != 2 && Offsets.ValueSize != 4) || (CountsValueSize != 2 && CountsValueSize != 4))
    return false;
  for (std::int32_t i = 0; i < count; ++i) {
    if (!Step()) return false;
    std::uint32_t offset, bytes;
    const auto at = static_cast<std::uint64_t>(i);
    if (!ReadSized(Offsets.Position + at * Offsets.ValueSize, Offsets.ValueSize, offset)) return false;
    if (!ReadSized(CountsPosition + at * CountsValueSize, CountsValueSize, bytes)) return false;
    if (!LoadTo(static_cast<std::uint64_t>(offset) + bytes)) return false;
  }
  return true;
}

bool TTiffWalk::WalkEntry(std::uint64_t Entry, TChainValues& Values, int Depth) {
  std::uint32_t tag, type, count, value;
  if (!Read16(Entry, tag) || !Read16(Entry + 2, type) || !Read32(Entry + 4, count) || !Read32(Entry + 8, value))
    return false;
  const int typeSize = TypeSize(type);
  if (typeSize < 0) return false;
  const std::uint64_t dataSize = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(typeSize);
  if (dataSize == 0) return true;
  const std::uint64_t dataPosition = dataSize <= 4 ? Entry + 8 : value;
  if (dataSize > 4 && !LoadTo(value + dataSize)) return false;
  const TArray here{count, static_cast<std::uint32_t>(dataPosition), static_cast<std::uint32_t>(typeSize), true};

  switch (tag) {
    case 273:
      Values.StripsAbsent = value == 0xFFFFFFFFu;
      if (!Values.StripsAbsent) Values.Strips = here;
      break;
    case 279:
      // Byte counts with no offsets before them have nothing to check.
      if (!Values.StripsAbsent && Values.Strips.Known && !CheckTiffArrays(Values.Strips, here.Position, here.ValueSize))
        return false;
      break;
    case 280:
      if (Values.StripsAbsent) {
        Values.Strips.Position = value;
        if (!LoadTo(value)) return false;
      }
      break;
    case 288: Values.Free = here; break;
    case 289:
      if (Values.Free.Known && !CheckTiffArrays(Values.Free, here.Position, here.ValueSize)) return false;
      break;
    case 324: Values.Tiles = here; break;
    case 325:
      if (Values.Tiles.Known && !CheckTiffArrays(Values.Tiles, here.Position, here.ValueSize)) return false;
      break;
    case 48320: Values.ImageOffset = value; break;
    case 48321:
      if (!LoadTo(static_cast<std::uint64_t>(Values.ImageOffset) + value)) return false;
      break;
    case 48322: Values.AlphaOffset = value; break;
    case 48323:
      if (!LoadTo(static_cast<std::uint64_t>(Values.AlphaOffset) + value)) return false;
      break;
    case 513:
      Values.JpegPosition = value;
      Values.JpegKnown = true;
      break;
    case 514:
      if (Values.JpegKnown && !LoadTo(static_cast<std::uint64_t>(Values.JpegPosition) + value)) return false;
      break;
    case 46:
      if (type == 7) {
        Values.JpegPosition = value;
        Values.JpegKnown = true;
      }
      break;
    default:
      break;
  }

  switch (tag) {
    case 330: case 400: case 34665: case 34853: case 40965: case 50933:
      if (count == 1) return WalkTiffIfd(value, Depth + 1);
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t position;
        if (!Step() || !Read32(value + 4 * i, position) || !WalkTiffIfd(position, Depth + 1)) return false;
      }
      break;
    default:
      break;
  }
  return true;
}

bool TTiffWalk::WalkTiffIfd(std::uint32_t IfdPosition, int Depth) {
  if (Depth > MaxIfdDepth) return false;
  TChainValues values;
  std::uint64_t f = IfdPosition;
  for (;;) {
    // An IFD met again (a loop, or two pointers to one IFD) was walked already: its chain ends.
    if (!FWalked.insert(static_cast<std::uint32_t>(f)).second) return true;
    if (FWalked.size() > MaxIfds) return false;
    std::uint32_t raw;
    if (!Read16(f, raw)) return false;
    const auto n = static_cast<std::int16_t>(raw);
    if (n < 1) return false;
    const std::uint64_t next = f + 2 + 12 * static_cast<std::uint64_t>(n);
    if (!LoadTo(next + 4)) return false;
    for (std::int32_t i = 0; i < n; ++i)
      if (!Step() || !WalkEntry(f + 2 + 12 * static_cast<std::uint64_t>(i), values, Depth)) return false;
    std::uint32_t nextIfd;
    if (!Read32(next, nextIfd)) return false;
    if (nextIfd == 0) return true;
    f = nextIfd;
  }
}

bool TiffByteOrder(const std::uint8_t* B, bool& BigEndian) {
  static const std::uint8_t Signatures[6][4] = {{0x49, 0x49, 0x2A, 0x00}, {0x4D, 0x4D, 0x00, 0x2A},
                                                {0x49, 0x49, 0x52, 0x4F}, {0x4D, 0x4D, 0x4F, 0x52},
                                                {0x49, 0x49, 0x55, 0x00}, {0x4D, 0x4D, 0x00, 0x55}};
  for (const auto& s : Signatures) {
    if (std::memcmp(B, s, 4) == 0) {
      BigEndian = B[0] == 0x4D;
      return true;
    }
  }
  return false;
}

}  // namespace

void SkipTiff(std::int64_t Offset) {
  TStrMemoryStream held;
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream(&held);
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  bool bigEndian = false;
  if (!TiffByteOrder(Carve.Buffer.data(), bigEndian)) return;
  const std::uint32_t first = bigEndian ? GetBE32(Carve.Buffer.data() + 4) : GetLE32(Carve.Buffer.data() + 4);
  TTiffWalk walk(Carve, bigEndian);
  if (!walk.WalkTiffIfd(first)) return;
  Carve.ValidEnd(Carve.Loaded);
}

void SkipX3f(std::int64_t Offset) {
  TStrMemoryStream held;
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream(&held);
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (std::memcmp(Carve.Buffer.data(), "FOVb", 4) != 0) return;
  const auto bound = static_cast<std::int64_t>(RawBound);
  for (;;) {
    const std::int64_t from = Carve.Loaded;
    if (!Carve.LoadUpTo32(static_cast<std::int32_t>(from + Carve.SectorBytes))) return;
    const std::uint8_t* b = held.Memory();
    // The last four bytes point back at "SECd", one to eighteen 12-byte entries and a 12-byte
    // header before them.
    for (std::int64_t q = (from + 3) / 4 * 4; q + 4 <= Carve.Loaded; q += 4) {
      const std::int64_t d = GetLE32(b + q);
      const std::int64_t distance = q - d;
      if (d < q && distance % 12 == 0 && distance > 12 && distance < 240 && std::memcmp(b + d, "SECd", 4) == 0) {
        if (Carve.Loaded < bound) Carve.ValidEnd(q + 4);
        return;
      }
    }
    if (Carve.Loaded >= bound) return;
  }
}

void SkipRaf(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  const std::uint8_t* b = Carve.Buffer.data();
  if (std::memcmp(b, "FUJIFILMCCD-RAW ", 16) != 0) return;
  std::uint64_t total = static_cast<std::uint64_t>(GetBE32(b + 100)) + GetBE32(b + 104);
  if (GetBE32(b + 84) == 148) {
    const std::uint64_t second = static_cast<std::uint64_t>(GetBE32(b + 128)) + GetBE32(b + 132);
    if (second > total) total = second;
  }
  if (total > RawBound) return;
  // Only the header is read; a cut by RangeEnd keeps what was claimed.
  std::int64_t claimed = Carve.SectorBytes;
  std::int64_t s;
  while (claimed < static_cast<std::int64_t>(total) && Carve.ClaimNextFree(s)) {
    claimed += Carve.SectorBytes;
    Carve.CountProgress(claimed);
  }
  Carve.ValidEnd(claimed);
}
