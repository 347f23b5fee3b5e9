// SkipCompoundFile, SkipRar, SkipCab and SkipSevenZip over images holding real archives.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/ArchiveFiles.h"
#include "support/CarveFixture.h"

using namespace kit;

namespace {

using TWalker = void (*)(std::int64_t);

struct ArchiveWalk : CarveFixture {
  ArchiveWalk() : CarveFixture(2000) {}
};

// Cases placed one after another in the image, 40 sectors apart.
struct TPlacedCase {
  const char* Name;
  TBytes File;
  std::int64_t Claims;  // sectors claimed from the start, 0 for a roll-back
};

// A compound file whose DIFAT sectors list FAT sector 0 Times times: each copy's last entry in
// use lies 128 entries further on.
TBytes ListedTimes(int Times) {
  TBytes b = MakeCompoundFile(4, 1, true);
  b.resize(33 * 512);
  for (int k = 0, n = 0; k < 26; ++k) {
    const std::size_t at = static_cast<std::size_t>(7 + k) * 512;
    for (int i = 0; i < 127; ++i, ++n) Patch32(b, at + 4 * i, n < Times ? 0 : CfbFree);
    Patch32(b, at + 508, k == 25 ? CfbEnd : 6 + k + 1);
  }
  return b;
}

}  // namespace

TEST_F(ArchiveWalk, CompoundFileIsClaimedToItsFatDerivedLength) {
  const TBytes doc = MakeCompoundFile(12), viaDifat = MakeCompoundFile(12, 3, true);
  Img.Put(10, doc);
  const std::int64_t n = SectorsOf(viaDifat);
  std::vector<std::int64_t> at;
  for (std::int64_t s = 100; static_cast<std::int64_t>(at.size()) < n; ++s)
    if (s != 104) at.push_back(s);
  Img.PutSpread(at, viaDifat);
  Open(8);
  SkipCompoundFile(10 * 512);
  ExpectClaims(10, 22);  // sectors 10-24 and the rest of the cluster 24-31 (phase 0)
  EXPECT_EQ(SectorMarked(32), 0u);
  Remap();
  Geometry.SectorsPerCluster = 1;
  MarkSector(104);
  SkipCompoundFile(100 * 512);
  ExpectClaims(100, n + 1);
}

TEST_F(ArchiveWalk, CompoundFileHeaderFatAndDirectoryRules) {
  const TBytes base = MakeCompoundFile(4);  // 7 sectors
  auto patched = [&](std::initializer_list<std::pair<std::size_t, std::uint32_t>> Fields, TBytes B = {}) {
    if (B.empty()) B = base;
    for (const auto& [at, v] : Fields) Patch32(B, at, v);
    return B;
  };
  constexpr std::uint32_t Free = CfbFree, End = CfbEnd;
  // The FAT listed twice by its DIFAT sector: a second copy whose last entry in use is 128 + 6.
  TBytes repeated = MakeCompoundFile(4, 1, true);
  Patch32(repeated, 7 * 512 + 4, 0);
  TBytes shift12 = base;
  Patch16(shift12, 30, 12);
  // A second DIFAT sector in file sector 3, listing nothing: after sector 6, or before it.
  auto twoDifat = [](bool Rising) {
    TBytes b = MakeCompoundFile(4, 1, true);
    for (int i = 0; i < 127; ++i) Patch32(b, 4 * 512 + 4 * i, CfbFree);
    Patch32(b, 68, Rising ? 3 : 6);
    Patch32(b, 4 * 512 + 508, Rising ? 6 : CfbEnd);
    Patch32(b, 7 * 512 + 508, Rising ? CfbEnd : 3);
    return b;
  };
  const TPlacedCase cases[] = {
      {"valid", base, 7},
      {"4096-byte sectors", shift12, 0},
      {"header FAT entries 0, 0", patched({{80, 0}}), 0},
      {"header FAT entries 0, free, 5", patched({{80, Free}, {84, 5}}), 7},
      {"header FAT entry 409599", patched({{76, 409599}}), 0},
      {"DIFAT sector entries repeat", repeated, 136},
      {"DIFAT chain loops", patched({{7 * 512 + 508, 6}}, MakeCompoundFile(4, 1, true)), 0},
      {"DIFAT chain rises", twoDifat(true), 8},
      {"DIFAT chain falls", twoDifat(false), 0},
      {"DIFAT entry free, then the FAT", patched({{7 * 512, Free}, {7 * 512 + 4, 0}}, MakeCompoundFile(4, 1, true)), 8},
      {"no directory", patched({{48, End}}), 7},
      {"directory beyond the held bytes", patched({{48, 6}}), 0},
      {"directory chain loops", patched({{512 + 4, 1}}), 0},
      {"20 directory sectors", MakeCompoundFile(1, 20), 23},
      {"21 directory sectors", MakeCompoundFile(1, 21), 0},
  };
  Img = TImage(20 + 150 * static_cast<std::int64_t>(std::size(cases)));
  std::int64_t at = 20;
  for (const TPlacedCase& c : cases) Img.Put(at, c.File), at += 150;
  Open();
  at = 20;
  for (const TPlacedCase& c : cases) {
    Remap();
    SkipCompoundFile(at * 512);
    EXPECT_EQ(MarkedCount(), c.Claims) << c.Name;
    if (c.Claims) {
      EXPECT_NE(SectorMarked(at + c.Claims - 1), 0u) << c.Name;
    }
    at += 150;
  }
}

TEST_F(ArchiveWalk, CompoundFileBoundsAndCuts) {
  // A FAT sector far out (sector 200) whose entries end at sector 1, and a directory sector that
  // lies in the held bytes but that the FAT does not describe.
  TBytes far = MakeCompoundFile(0);
  Patch32(far, 76, 200);
  Patch32(far, 48, 150);
  far.resize(202 * 512, 0x81);
  std::copy(far.begin() + 512, far.begin() + 1024, far.begin() + 201 * 512);
  Img.Put(20, far);
  TBytes edge = MakeCompoundFile(0), over = edge;
  Patch32(edge, 76, 409598);
  Patch32(over, 76, 409599);
  Img.Put(300, edge);
  Img.Put(310, over);
  const TBytes doc = MakeCompoundFile(30);
  Img.Put(400, doc);
  // 3200 copies of the FAT stay within 200 MiB, 3201 do not.
  Img.Put(500, ListedTimes(3200));
  Img.Put(600, ListedTimes(3201));
  Open();
  SkipCompoundFile(20 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  // The highest FAT location is loaded (here until the range ends, which rolls it back).
  int labels = 0;
  TPumpHook hook([&] { ++labels; });
  SkipCompoundFile(300 * 512);
  EXPECT_GT(labels, 0);
  labels = 0;
  SkipCompoundFile(310 * 512);
  EXPECT_EQ(labels, 0);
  EXPECT_EQ(MarkedCount(), 0);
  SkipCompoundFile(500 * 512);
  EXPECT_GT(labels, 0);
  labels = 0;
  SkipCompoundFile(600 * 512);
  EXPECT_EQ(labels, 0);
  EXPECT_EQ(MarkedCount(), 0);
  MarkSector(399);
  const auto before = TMapScope::Snapshot();
  RangeEnd = 400 + SectorsOf(doc) - 2;
  SkipCompoundFile(400 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
  RangeEnd = Geometry.LastSector;
  TestHooks::AddUnreadableRange(Image, (400 + SectorsOf(doc) - 1) * 512, (400 + SectorsOf(doc)) * 512);
  EmptyReadWindow();
  SkipCompoundFile(400 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
}

TEST_F(ArchiveWalk, RarBlocksAreFollowedToTheEndOfArchive) {
  const TBytes rar = MakeRar({300, 200000, 5000});
  const std::int64_t n = SectorsOf(rar);
  std::vector<std::int64_t> at;
  for (std::int64_t s = 100; static_cast<std::int64_t>(at.size()) < n; ++s)
    if (s != 150 && s != 300) at.push_back(s);
  Img.PutSpread(at, rar);
  // Many short blocks, 174 sectors: the held bytes are trimmed each time the walk passes 60
  // sectors in, and each trim updates the progress label; untrimmed, the walk would update it
  // never, holding fewer than 200 sectors.
  const TBytes many = MakeRar(std::vector<std::uint32_t>(120, 700));
  ASSERT_EQ(SectorsOf(many), 174);
  Img.Put(700, many);
  // A long block whose header straddles a sector end: part of its body is held already when the
  // rest is passed, and it ends a byte into the second sector on.
  const TBytes straddling = MakeRar({441, 984});
  Img.Put(40, straddling);
  Open();
  MarkSector(150), MarkSector(300);
  // The long block's middle, past the first read window, cannot be read: it is claimed unread.
  TestHooks::AddUnreadableRange(Image, 240 * 512, 480 * 512);
  SkipRar(100 * 512);
  ExpectClaims(100, n + 2);
  Remap();
  int labels = 0;
  {
    TPumpHook hook([&] { ++labels; });
    SkipRar(700 * 512);
  }
  ExpectClaims(700, SectorsOf(many));
  EXPECT_EQ(labels, 2);
  Remap();
  SkipRar(40 * 512);
  ExpectClaims(40, SectorsOf(straddling));
}

TEST_F(ArchiveWalk, RarBlockRules) {
  auto withBlock = [](std::uint8_t Type, std::uint16_t Size) {
    TBytes b = MakeRar({});
    TBytes block;
    Put16(block, 0), block.push_back(Type), Put16(block, 0), Put16(block, Size);
    b.insert(b.begin() + 20, block.begin(), block.end());
    return b;
  };
  // A block of 5 bytes moves the walk on by 5: the end block then starts inside its header.
  TBytes shortHeader = MakeRar({});
  shortHeader.resize(20);
  for (std::uint8_t c : {0x00, 0x00, 0x7A, 0x00, 0x00, 0x05, 0x00, 0x7B, 0x00, 0x40, 0x07, 0x00}) shortHeader.push_back(c);
  const TPlacedCase cases[] = {
      {"type 0x72", withBlock(0x72, 7), 0},
      {"type 0x7C", withBlock(0x7C, 7), 0},
      {"length 0", withBlock(0x7A, 0), 0},
      {"header of 5 bytes", shortHeader, 1},
      {"not RAR", MakeCab(100), 0},
  };
  std::int64_t at = 20;
  for (const TPlacedCase& c : cases) Img.Put(at, c.File), at += 10;
  const TBytes rar = MakeRar({3000, 4000});
  Img.Put(400, rar);
  Open();
  at = 20;
  for (const TPlacedCase& c : cases) {
    Remap();
    SkipRar(at * 512);
    EXPECT_EQ(MarkedCount(), c.Claims) << c.Name;
    at += 10;
  }
  // Cut by the range end before the end block, or unreadable there: nothing stays.
  Remap();
  MarkSector(399);
  const auto before = TMapScope::Snapshot();
  RangeEnd = 400 + SectorsOf(rar) - 2;
  SkipRar(400 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
  RangeEnd = Geometry.LastSector;
  TestHooks::AddUnreadableRange(Image, (400 + SectorsOf(rar) - 1) * 512, (400 + SectorsOf(rar)) * 512);
  EmptyReadWindow();
  SkipRar(400 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
}

TEST_F(ArchiveWalk, CabinetsAndSevenZipClaimTheirStatedLength) {
  auto cabOf = [](std::uint32_t Size) {
    TBytes b = MakeCab(100);
    Patch32(b, 8, Size);
    return b;
  };
  auto sevenZipOf = [](std::uint64_t NextOffset, std::uint64_t NextSize, std::uint8_t Minor = 3) {
    TBytes b = MakeSevenZip(100);
    b[7] = Minor;
    for (int i = 0; i < 8; ++i) b[12 + i] = static_cast<std::uint8_t>(NextOffset >> (8 * i));
    for (int i = 0; i < 8; ++i) b[20 + i] = static_cast<std::uint8_t>(NextSize >> (8 * i));
    return b;
  };
  const TBytes cab = MakeCab(30000), sevenZip = MakeSevenZip(25000);
  struct TCase {
    const char* Name;
    TWalker Walk;
    TBytes File;
    std::int64_t Claims;
  };
  const TCase cases[] = {
      {"cabinet", SkipCab, cab, SectorsOf(cab)},
      {"cabinet of one sector", SkipCab, cabOf(512), 1},
      {"cabinet of a sector and a byte", SkipCab, cabOf(513), 2},
      {"not a cabinet", SkipCab, sevenZip, 0},
      {"7z", SkipSevenZip, sevenZip, SectorsOf(sevenZip)},
      {"7z of version 0.4", SkipSevenZip, sevenZipOf(100, 40, 4), 0},
      {"7z negative length", SkipSevenZip, sevenZipOf(0x8000000000000000u, 0), 1},
      {"7z over 20 GiB", SkipSevenZip, sevenZipOf(0x500000000 - 32 - 40 + 1, 40), 0},
  };
  std::int64_t at = 20;
  for (const TCase& c : cases) Img.Put(at, c.File), at += 80;
  Open();
  at = 20;
  for (const TCase& c : cases) {
    Remap();
    c.Walk(at * 512);
    EXPECT_EQ(MarkedCount(), c.Claims) << c.Name;
    if (c.Claims) {
      EXPECT_NE(SectorMarked(at + c.Claims - 1), 0u) << c.Name;
    }
    at += 80;
  }
}

TEST_F(ArchiveWalk, CabinetsAndSevenZipKeepWhatTheRangeAllows) {
  TBytes huge = MakeSevenZip(100);
  for (int i = 0; i < 8; ++i) huge[12 + i] = static_cast<std::uint8_t>((0x500000000 - 32 - 40) >> (8 * i));
  const TBytes cab = MakeCab(30000);
  Img.Put(100, huge);
  Img.Put(500, cab);
  Open();
  // Exactly 20 GiB is believed; the range end keeps the claims up to it.
  RangeEnd = 300;
  SkipSevenZip(100 * 512);
  ExpectClaims(100, 201);
  // A cabinet around taken sectors, cut by the range end, its sectors never read.
  Remap();
  MarkSector(505), MarkSector(506);
  RangeEnd = 520;
  const std::uint64_t reads = TestHooks::ReadFileCalls();
  SkipCab(500 * 512);
  EXPECT_EQ(TestHooks::ReadFileCalls() - reads, 1u);
  ExpectClaims(500, 21);
  EXPECT_LT(20, SectorsOf(cab));
}

TEST_F(ArchiveWalk, CompoundFileOfExactly200MiBIsTaken) {
  // The 3200th copy of the FAT is the last one kept; its entry 126 is the file's sector 409,598.
  constexpr std::int64_t Bound = 0xC800000;
  for (const int entry : {126, 127}) {
    TBytes b = ListedTimes(3200);
    Patch32(b, 512 + 4 * static_cast<std::size_t>(entry), CfbEnd);
    OpenSparse(Bound + 8 * 512, {{0, b}});
    SkipCompoundFile(0);
    EXPECT_EQ(MarkedCount(), entry == 126 ? Bound / 512 : 0) << "entry " << entry;
  }
}
