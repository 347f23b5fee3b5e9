// Walkers of compound files, RAR archives, cabinets and 7z archives: each finds how far the file
// reaches from its own structure and only claims its sectors.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/CarveSupport.h"
#include "engine/Carvers.h"
#include "source/ByteFields.h"

namespace {

// Compound files: 512-byte sectors; file sector n lies at (n + 1) * 512.
constexpr std::uint32_t CfbFree = 0xFFFFFFFF;
constexpr std::uint32_t CfbEndOfChain = 0xFFFFFFFE;
constexpr std::int64_t CfbSector = 512;
constexpr std::int64_t CfbMaxLength = 0xC800000;
// The highest sector number whose sector ends within the first 200 MiB.
constexpr std::uint32_t CfbMaxSector = CfbMaxLength / CfbSector - 2;
constexpr int CfbHeaderFatEntries = 109;
constexpr int CfbDifatEntries = 127;
constexpr int CfbMaxDirectorySectors = 20;
constexpr std::uint8_t CfbSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::int64_t CfbEnd(std::uint32_t Sector) { return (static_cast<std::int64_t>(Sector) + 2) * CfbSector; }

// The FAT as the DIFAT lists its sectors. Its first 3200 sectors describe the first 200 MiB;
// later ones are not kept: any entry of theirs in use makes the file too long, so only that fact
// is, remembered per sector so that a DIFAT listing the same sectors over and over stays cheap.
struct TCfbFat {
  static constexpr std::size_t KeptEntries = (std::size_t{CfbMaxSector} + 2) / 128 * 128;
  std::vector<std::uint32_t> Entries;
  std::vector<std::uint8_t> Seen;  // per sector past those kept: 0 not looked at, 1 free, 2 in use
  bool TooLong = false;
  void Append(std::uint32_t Sector, const std::uint8_t* Bytes) {
    constexpr int PerSector = CfbSector / 4;
    if (Entries.size() < KeptEntries) {
      for (int i = 0; i < PerSector; ++i) Entries.push_back(GetLE32(Bytes + 4 * i));
      return;
    }
    if (Seen.empty()) Seen.assign(std::size_t{CfbMaxSector} + 1, 0);
    std::uint8_t& seen = Seen[Sector];
    if (seen == 0) {
      seen = 1;
      for (int i = 0; i < PerSector; ++i)
        if (GetLE32(Bytes + 4 * i) != CfbFree) seen = 2;
    }
    if (seen == 2) TooLong = true;
  }
};

// Loads FAT sector Sector and appends it; false rolls the walk back.
bool TakeFatSector(TCarve& Carve, TCfbFat& Fat, std::uint32_t Sector) {
  if (Sector > CfbMaxSector || !Carve.LoadUpTo32(static_cast<std::int32_t>(CfbEnd(Sector)))) return false;
  Fat.Append(Sector, Carve.Memory()->Memory() + CfbEnd(Sector) - CfbSector);
  // Its length is over the bound: no need to read on.
  return !Fat.TooLong;
}

constexpr std::uint8_t RarMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr std::uint8_t RarFirstType = 0x73;
constexpr std::uint8_t RarEndType = 0x7B;
constexpr std::uint16_t RarLongBlock = 0x8000;

constexpr std::uint32_t CabSignature = 0x4643534D;  // "MSCF"
constexpr std::uint32_t SevenZipSignature = 0xAFBC7A37;
constexpr std::uint32_t SevenZipVersion = 0x03001C27;
constexpr std::int64_t SevenZipMaxLength = 0x500000000;

// Claims unread from the second sector on until Length bytes are claimed; the range end keeps
// what was claimed.
void ClaimByLength(TCarve& Carve, std::int64_t Length) {
  std::int64_t claimed = Carve.SectorBytes;
  std::int64_t s;
  while (claimed < Length && Carve.ClaimNextFree(s)) {
    claimed += Carve.SectorBytes;
    Carve.CountProgress(claimed);
  }
  Carve.ValidEnd(claimed);
}

}  // namespace

void SkipCompoundFile(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream();
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  const std::uint8_t* header = Carve.Buffer.data();
  if (Carve.SectorBytes < CfbSector || std::memcmp(header, CfbSignature, 8) != 0 ||
      GetLE32(header + 28) != 0x0009FFFE)
    return;
  // The header goes on being read from the buffer: the held bytes move as they grow.
  TCfbFat fat;
  for (int i = 0; i < CfbHeaderFatEntries; ++i) {
    const std::uint32_t e = GetLE32(header + 76 + 4 * i);
    if (e == CfbFree) break;
    if (i > 0 && e <= GetLE32(header + 76 + 4 * (i - 1))) return;
    if (!TakeFatSector(Carve, fat, e)) return;
  }
  bool first = true;
  std::uint32_t previous = 0;
  for (std::uint32_t d = GetLE32(header + 68); d != CfbEndOfChain && d != CfbFree;) {
    if (d > CfbMaxSector || (!first && d <= previous)) return;
    if (!Carve.LoadUpTo32(static_cast<std::int32_t>(CfbEnd(d)))) return;
    const std::int64_t at = CfbEnd(d) - CfbSector;
    for (int i = 0; i < CfbDifatEntries; ++i) {
      const std::uint32_t e = GetLE32(Carve.Memory()->Memory() + at + 4 * i);
      if (e != CfbFree && !TakeFatSector(Carve, fat, e)) return;
    }
    first = false;
    previous = d;
    d = GetLE32(Carve.Memory()->Memory() + at + 508);
  }
  if (fat.TooLong) return;
  std::int64_t last = static_cast<std::int64_t>(fat.Entries.size()) - 1;
  while (last >= 0 && fat.Entries[static_cast<std::size_t>(last)] == CfbFree) --last;
  if (last >= 0) {
    const std::int64_t length = CfbEnd(static_cast<std::uint32_t>(last));
    if (length > CfbMaxLength || !Carve.LoadUpTo32(static_cast<std::int32_t>(length))) return;
  }
  const std::int64_t bound = Carve.Loaded / CfbSector - 2;
  std::uint32_t d = GetLE32(header + 48);
  for (int taken = 0; d != CfbEndOfChain; ++taken) {
    if (static_cast<std::int64_t>(d) > bound || taken == CfbMaxDirectorySectors) return;
    // A sector the FAT does not describe cannot be followed.
    if (d >= fat.Entries.size()) return;
    d = fat.Entries[d];
  }
  Carve.ValidEnd(Carve.Loaded);
}

void SkipRar(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  Carve.UseMemoryStream();
  if (!Carve.ClaimStartSector() || !Carve.HoldStartSector()) return;
  if (std::memcmp(Carve.Buffer.data(), RarMarker, sizeof RarMarker) != 0) return;
  std::int64_t q = sizeof RarMarker;
  std::uint8_t h[11];
  for (;;) {
    if (!Carve.LoadUpTo(q + 7) || !Carve.ReadHeld(q, h, 7)) return;
    const std::uint8_t type = h[2];
    std::uint32_t length = GetLE16(h + 5);
    if (GetLE16(h + 3) & RarLongBlock) {
      if (!Carve.LoadUpTo(q + 11) || !Carve.ReadHeld(q, h, 11)) return;
      length += GetLE32(h + 7);
    }
    if (length == 0 || type < RarFirstType || type > RarEndType) return;
    std::int64_t rest = length;
    if (q + rest > Carve.Loaded && !Carve.ClaimRecordUnread(q, rest)) return;
    q += rest;
    if (!Carve.LoadUpTo(q)) return;
    Carve.MemoryWindow(q);
    if (type == RarEndType) {
      Carve.ValidEnd(Carve.Loaded);
      return;
    }
  }
}

void SkipCab(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  if (GetLE32(Carve.Buffer.data()) != CabSignature) return;
  ClaimByLength(Carve, static_cast<std::int64_t>(GetLE32(Carve.Buffer.data() + 8)));
}

void SkipSevenZip(std::int64_t Offset) {
  TCarve Carve(Offset);
  if (!Carve.Begin()) return;
  if (!Carve.ClaimStartSector()) return;
  const std::uint8_t* b = Carve.Buffer.data();
  if (Carve.SectorBytes < 32 || GetLE32(b) != SevenZipSignature || GetLE32(b + 4) != SevenZipVersion) return;
  // The sum is taken modulo 2^64 and read as signed: a negative length claims the first sector.
  const auto length = static_cast<std::int64_t>(32 + GetLE64(b + 12) + GetLE64(b + 20));
  if (length > SevenZipMaxLength) return;
  ClaimByLength(Carve, length);
}
