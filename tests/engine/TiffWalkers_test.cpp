// SkipTiff, SkipX3f and SkipRaf over images holding real TIFF IFDs and camera RAW headers: the
// exact sectors they claim.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/CarveFixture.h"
#include "support/PictureFiles.h"

#include <algorithm>

using namespace kit;
using namespace pics;

namespace {

using TEntry = TTiff::TEntry;

// These are the TIFF field type codes the tests need. BYTE, ASCII and UNDEFINED values take 1 byte
// each, SHORT and SSHORT 2, LONG and IFD 4, DOUBLE 8, so the length of an entry's data is its
// count times that size.
constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kUndefined = 7, kSShort = 8, kDouble = 12,
                        kIfd = 13;

// A TIFF with strips, tiles, a JPEG block, an Exif IFD with an interoperability IFD, three
// sub-IFD chains, GPS, global-parameters and camera-profile IFDs, each with data of its own. Far
// names the one piece moved to end at byte 40,000 (-1: none; the Exif data then ends furthest,
// at 26,000).
TBytes MakeRichTiff(bool Big, int Far) {
  // At most one piece is moved per file. A walker that overlooks that piece stops at a nearer end,
  // and its claim count comes out too small.
  auto pick = [Far](int Piece, std::uint32_t Near, std::uint32_t FarValue) { return Far == Piece ? FarValue : Near; };
  TTiff t(Big);
  // IFD0: three strips, the sub-IFDs, the Exif, GPS and camera-profile IFDs; then IFD1.
  t.Ifd(8,
        {{256, kShort, 1, 64, true},
         {273, kLong, 3, 400},
         {279, kShort, 3, 420},
         {330, kLong, 3, 440},
         {400, kLong, 1, 1300},
         {34665, kLong, 1, 600},
         {34853, kLong, 1, 1200},
         {50933, kLong, 1, 1350}},
        1000);
  // The third strip sets the end of the strips: 9,000 + 1,000 = 10,000 normally, 39,000 + 1,000 =
  // 40,000 when piece 0 is moved.
  t.Array(400, {2000, 3000, pick(0, 9000, 39000)}, 4);
  t.Array(420, {500, 500, 1000}, 2);
  t.Array(440, {700, 800, 900}, 4);
  // Exif: a maker note far out, and the interoperability IFD.
  t.Ifd(600, {{37500, kUndefined, 4000, pick(3, 22000, 36000)}, {40965, kLong, 1, 1250}});
  // Sub-IFD chains, each with its own remembered values.
  t.Ifd(700, {{288, kLong, 1, pick(5, 6000, 39900)}, {289, kLong, 1, 100}});
  // The huge byte count comes before the strip offset on purpose. If it were paired with the
  // strips of IFD0, the end would lie far past the limit and the walk would roll back.
  t.Ifd(800, {{279, kLong, 1, 0x7FFFFFFF},  // no strips of its own chain yet: nothing to check
              {273, kLong, 1, 0xFFFFFFFF},
              {280, kLong, 1, pick(6, 7000, 40000)}});
  // The HD Photo image and alpha blocks, each at an offset of its own.
  t.Ifd(900, {{48320, kLong, 1, pick(4, 24000, 39000)},
              {48321, kLong, 1, 1000},
              {48322, kLong, 1, pick(7, 25000, 39000)},
              {48323, kLong, 1, 1000}});
  // IFD1: two tiles and a JPEG block.
  t.Ifd(1000,
        {{324, kLong, 2, 1100}, {325, kLong, 2, 1110}, {513, kLong, 1, pick(2, 16000, 37000)}, {514, kLong, 1, 3000}});
  // The second tile is 500 bytes long, so its far offset is 39,500 where the 1,000-byte pieces use
  // 39,000. Each far offset is 40,000 less the length of its own piece.
  t.Array(1100, {12000, pick(1, 14000, 39500)}, 4);
  t.Array(1110, {1000, 500}, 4);
  t.Ifd(1200, {{27, kUndefined, 100, pick(8, 20000, 39900)}});      // GPS processing method
  t.Ifd(1250, {{4096, kAscii, 100, pick(9, 20200, 39900)}});        // related image file format
  t.Ifd(1300, {{37500, kUndefined, 100, pick(10, 20400, 39900)}});  // global parameters
  t.Ifd(1350, {{50936, kAscii, 100, pick(11, 20600, 39900)}});      // profile name
  t.Fit(Far < 0 ? 26000 : 40000);
  return t.B;
}

// Tests here bring their own images, since their sizes run from 40 sectors to more than 200 MiB.
struct RawWalk : CarveFixture {};

struct TCase {
  std::string Name;
  TBytes File;
  std::int64_t Claimed;  // 0: rolled back
};

// Each case at its own region of one image, walked by Walk; the claims counted per case.
void RunCases(RawWalk& T, const std::vector<TCase>& Cases, void (*Walk)(std::int64_t), std::int64_t Spacing) {
  // Spacing must be greater than the largest claim expected, because the check after each walk
  // looks at the sector just behind the claim and that one has to be free and inside the image.
  TImage img(static_cast<std::int64_t>(Cases.size()) * Spacing);
  for (std::size_t i = 0; i < Cases.size(); ++i) img.Put(static_cast<std::int64_t>(i) * Spacing, Cases[i].File);
  T.Open(img);
  for (std::size_t i = 0; i < Cases.size(); ++i) {
    SCOPED_TRACE(Cases[i].Name);
    const std::int64_t start = static_cast<std::int64_t>(i) * Spacing;
    // The cases share one claim map, so a case is judged by how far the count grows. A rolled back
    // walk must leave it exactly where it was.
    const std::int64_t before = MarkedCount();
    Walk(start * 512);
    EXPECT_EQ(MarkedCount() - before, Cases[i].Claimed);
    if (Cases[i].Claimed) {
      EXPECT_NE(SectorMarked(start + Cases[i].Claimed - 1), 0u);
      EXPECT_EQ(SectorMarked(start + Cases[i].Claimed), 0u);
    }
  }
}

}  // namespace

TEST_F(RawWalk, TiffStripsInEitherByteOrder) {
  // The strip starts at byte 1,000, so the expected end is 1,000 plus the byte count. With 5,000
  // that is 6,000 bytes, or 12 sectors.
  auto strips = [](bool big, std::uint16_t magic, TEntry counts) {
    TTiff t(big, 8, magic);
    t.Ifd(8, {{273, kLong, 1, 1000}, counts});
    t.Fit(6000);
    return t.B;
  };
  // The ORF cases expect 20 sectors although the file built is only 6,000 bytes long: the claim
  // follows the lengths in the IFD, not the content. The big-endian SHORT count is held in the
  // first two bytes of its value field, so reading that field as a LONG would give a wildly
  // different end.
  const std::vector<TCase> cases = {
      {"little-endian TIFF", strips(false, 42, {279, kLong, 1, 5000}), 12},
      {"big-endian, SHORT byte count", strips(true, 42, {279, kShort, 1, 0x1234, true}), SectorsOf(1000 + 0x1234)},
      {"ORF little-endian", strips(false, 0x4F52, {279, kLong, 1, 9000}), SectorsOf(10000)},
      {"ORF big-endian", strips(true, 0x4F52, {279, kLong, 1, 9000}), SectorsOf(10000)},
      {"RW2 little-endian", strips(false, 0x55, {279, kLong, 1, 3000}), SectorsOf(4000)},
      {"RW2 big-endian", strips(true, 0x55, {279, kLong, 1, 3000}), SectorsOf(4000)},
      {"not a TIFF", strips(false, 43, {279, kLong, 1, 3000}), 0},
  };
  RunCases(*this, cases, SkipTiff, 40);
}

TEST_F(RawWalk, TiffExtentIsTheFurthestPieceWalked) {
  // The order must match the piece numbers that MakeRichTiff passes to pick, since the index into
  // this array is handed over as Far.
  const char* pieces[] = {"strips", "tiles", "JPEG block", "Exif data", "HD Photo image", "free blocks",
                          "tag 280 of absent strips", "HD Photo alpha", "GPS data", "interoperability data",
                          "global parameters", "camera profile"};
  std::vector<TCase> cases;
  for (const bool big : {false, true}) {
    cases.push_back(
        {big ? "big-endian, nothing far" : "little-endian, nothing far", MakeRichTiff(big, -1), SectorsOf(26000)});
    // Each moved piece raises the expected claim from 51 sectors (26,000 bytes) to 79 (40,000
    // bytes), so a piece that is not followed fails under its own name.
    for (int far = 0; far < 12; ++far)
      cases.push_back({std::string(big ? "big-endian, far " : "little-endian, far ") + pieces[far],
                       MakeRichTiff(big, far), SectorsOf(40000)});
  }
  RunCases(*this, cases, SkipTiff, 100);
}

TEST_F(RawWalk, TiffContinuesOverTheNextFreeSectors) {
  const TBytes tiff = MakeRichTiff(false, -1);
  const std::int64_t n = SectorsOf(static_cast<std::int64_t>(tiff.size()));
  TImage img(100);
  // The file needs 51 sectors. Sectors 10 to 62 are 53, less the two that belong to another file,
  // which leaves exactly 51.
  img.PutSpread(Range(10, 10 + n + 1, {11, 30}), tiff);
  Open(img);
  MarkSector(11);
  MarkSector(30);
  SkipTiff(10 * 512);
  // The two sectors marked beforehand are part of the expected range, so it has no gaps.
  EXPECT_EQ(MarkedSectors(), Range(10, 10 + n + 1));
}

TEST_F(RawWalk, TiffIfdRules) {
  auto one = [](bool big, std::vector<TEntry> entries, std::uint32_t next = 0, std::size_t fit = 2000) {
    TTiff t(big);
    t.Ifd(8, entries, next);
    t.Fit(fit);
    return t.B;
  };
  std::vector<TEntry> many;
  // These entries hold their values in place and only make the directory long. At 12 bytes each it
  // runs over several sectors before the last entry, whose data ends at 4,100, is reached.
  for (std::uint16_t i = 0; i < 200; ++i) many.push_back({static_cast<std::uint16_t>(1000 + i), kShort, 1, i, true});
  many.push_back({37500, kUndefined, 100, 4000});
  TTiff wide(false);
  // Only the entry count is written, which is enough for a directory that must be refused by its
  // count.
  wide.U16(8, 0x8000);
  wide.Fit(2000);
  TTiff loop(true);
  // The two IFDs point at each other through both the next-IFD link and the Exif entry. The walk
  // has to end, and it has to keep its claims: the data at 3,000 still counts, giving an end of
  // 3,100.
  loop.Ifd(8, {{256, kShort, 1, 1, true}}, 100);
  loop.Ifd(100, {{34665, kLong, 1, 8}, {37500, kUndefined, 100, 3000}}, 8);  // back to IFD0 twice
  loop.Fit(3100);
  TTiff deep(false);
  // An IFD with one entry takes 2 + 12 + 4 = 18 bytes, so a step of 20 keeps neighbours from
  // overlapping. Twenty levels of nesting are refused, while the five levels of the next file are
  // accepted.
  for (std::uint32_t i = 0; i < 20; ++i) deep.Ifd(8 + 20 * i, {{330, kLong, 1, 8 + 20 * (i + 1)}});
  deep.Ifd(8 + 20 * 20, {{256, kShort, 1, 1, true}});
  TTiff nested(false);
  for (std::uint32_t i = 0; i < 5; ++i) nested.Ifd(8 + 20 * i, {{34665, kLong, 1, 8 + 20 * (i + 1)}});
  nested.Ifd(8 + 20 * 5, {{37500, kUndefined, 100, 5000}});
  // The limit cases miss by one byte: 200 MiB is 0xC800000, and both 0xC7FFFFF + 2 and 0xC7FFFF1 +
  // 16 give 0xC800001. In the wrapping case 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and pass as
  // a tiny end, so the sum must not be taken that way. Cases expecting 1 sector are valid files in
  // which the odd entry adds nothing to the extent.
  const std::vector<TCase> cases = {
      {"200 entries, big-endian", one(true, many), SectorsOf(4100)},
      {"no entries", one(false, {}), 0},
      {"32,768 entries", wide.B, 0},
      {"type 0", one(false, {{256, 0, 1, 1}}), 0},
      {"type 21", one(false, {{256, 21, 1, 1}}), 0},
      {"type 13 passed over", one(false, {{273, kIfd, 1, 0xFFFFFF00}, {34665, kIfd, 1, 0xFFFFFFF0}}), 1},
      {"strip end past 200 MiB", one(false, {{273, kLong, 1, 0xC7FFFFF}, {279, kLong, 1, 2}}), 0},
      {"entry data past 200 MiB", one(false, {{37500, kUndefined, 16, 0xC7FFFF1}}), 0},
      {"entry data wrapping 32 bits", one(false, {{37500, kUndefined, 0x20, 0xFFFFFFF0}}), 0},
      {"BYTE strip offsets", one(false, {{273, kByte, 1, 100}, {279, kLong, 1, 100}}), 0},
      {"tag 280 with strips present", one(false, {{273, kLong, 1, 100}, {279, kLong, 1, 100}, {280, kLong, 1, 15000}}),
       1},
      {"SSHORT values of 2 bytes", one(false, {{37500, kSShort, 1000, 3000}}), SectorsOf(5000)},
      {"DOUBLE values of 8 bytes", one(false, {{37500, kDouble, 500, 3000}}), SectorsOf(7000)},
      {"byte counts without offsets", one(false, {{279, kLong, 1, 0x7FFFFFFF}}), 1},
      {"JPEG length without position", one(false, {{514, kLong, 1, 0x7FFFFFFF}}), 1},
      {"tag 46 of type 7 gives the JPEG position",
       one(false, {{46, kUndefined, 4, 3000}, {514, kLong, 1, 1000}}, 0, 4000), SectorsOf(4000)},
      {"tag 46 of another type does not", one(false, {{46, kLong, 1, 3000}, {514, kLong, 1, 1000}}), 1},
      {"first IFD past the range",
       [] {
         // The IFD offset is 1 MiB, or 2,048 sectors, which is more than the whole image of all
         // cases holds.
         TTiff t(false, 0x100000);
         return t.B;
       }(),
       0},
      {"IFD chain and sub-IFD looping back", loop.B, SectorsOf(3100)},
      {"sub-IFDs nested five deep", nested.B, SectorsOf(5100)},
      {"sub-IFDs nested twenty deep", deep.B, 0},
      {"next IFD past the file", one(false, {{256, kShort, 1, 1, true}}, 0x7FFFF0), 0},
      {"signature only", TBytes{'I', 'I', 42, 0, 8, 0, 0, 0}, 0},
  };
  RunCases(*this, cases, SkipTiff, 40);
}

TEST_F(RawWalk, TiffChainsOfManyIfds) {
  // A multi-page file of 1,000 IFDs is walked; a chain of 70,000 is no real file's.
  auto chain = [](std::uint32_t Count) {
    TTiff t(false);
    // The last IFD has a next offset of 0, which ends the chain. The long chain is therefore well
    // formed and does not loop; its length alone is the reason to refuse it.
    for (std::uint32_t i = 0; i < Count; ++i)
      t.Ifd(8 + 20 * i, {{256, kShort, 1, 1, true}}, i + 1 < Count ? 8 + 20 * (i + 1) : 0);
    return t.B;
  };
  const TBytes pages = chain(1000);
  const TBytes endless = chain(70000);
  TImage img(SectorsOf(static_cast<std::int64_t>(endless.size())) + 200);
  img.Put(0, pages);
  img.Put(100, endless);
  Open(img);
  SkipTiff(0);
  EXPECT_EQ(MarkedSectors(), Range(0, SectorsOf(static_cast<std::int64_t>(pages.size())) - 1));
  SkipTiff(100 * 512);
  EXPECT_EQ(SectorMarked(100), 0u);
}

TEST_F(RawWalk, TiffAbsentStripsLoadUpToTag280) {
  TTiff t(false);
  // A strip offset of 0xFFFFFFFF stands for absent strips. The byte count must then be ignored,
  // and the value of tag 280 is taken as the end of the file: 2,000,000 bytes, or 3,907 sectors.
  t.Ifd(8, {{273, kLong, 1, 0xFFFFFFFF}, {279, kLong, 1, 0xFFFFFFF0}, {280, kLong, 1, 2000000}});
  TImage img(4000);
  img.Put(1, t.B);
  Open(img);
  SkipTiff(512);
  EXPECT_EQ(MarkedSectors(), Range(1, SectorsOf(2000000)));
}

TEST_F(RawWalk, TiffShortReadAndRangeEndRollBack) {
  TTiff absent(false);
  absent.Ifd(8, {{273, kLong, 1, 0xFFFFFFFF}, {280, kLong, 1, 200000}});
  TImage img(1700);
  img.Put(10, MakeRichTiff(true, -1));
  img.Put(1000, absent.B);
  Open(img);
  MarkSector(12);
  // The snapshot is taken after sector 12 is marked, so a rollback has to restore the map exactly
  // and leave the other file's sector claimed.
  const auto before = TMapScope::Snapshot();
  RangeEnd = 10 + SectorsOf(26000) - 1;  // one sector short of the Exif data's end
  SkipTiff(10 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
  RangeEnd = Geometry.LastSector;
  // Past the start sector's read window.
  TestHooks::AddUnreadableRange(Image, 1300 * 512, 1301 * 512);
  // Tag 280 asks for 200,000 bytes, which is 391 sectors from 1000 on, so the unreadable sector
  // 1300 lies within the stretch to be loaded.
  SkipTiff(1000 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), before);
}

TEST_F(RawWalk, TiffStripEndingAt200MiBIsWalked) {
  TTiff t(false);
  // 0xC7FFFFF + 1 is exactly 200 MiB and is still accepted, one byte less than the refused case in
  // TiffIfdRules.
  t.Ifd(8, {{273, kLong, 1, 0xC7FFFFF}, {279, kLong, 1, 1}});
  OpenSparse(0xC800000 + 512 * 8, {{0, t.B}});
  SkipTiff(0);
  EXPECT_EQ(MarkedCount(), 0xC800000 / 512);
}

TEST_F(RawWalk, X3fEndsAtThePointerToItsDirectory) {
  const TBytes file = MakeX3f(10 * 512 + 100, 36);
  // The distance runs from the directory back from the pointer to it. The cases fix its rules: 24
  // and 228 are accepted, the next multiples of 12 on either side, 12 and 240, are not, and 40
  // fails for not being a multiple.
  const std::vector<TCase> cases = {
      {"distance 36", file, 11},
      {"distance 24", MakeX3f(3000, 24), SectorsOf(3000)},
      {"distance 228", MakeX3f(3000, 228), SectorsOf(3000)},
      {"distance 12", MakeX3f(3000, 12), 0},
      {"distance 240", MakeX3f(3000, 240), 0},
      {"distance 40, not a multiple of 12", MakeX3f(3000, 40), 0},
      {"pointer in the start sector", MakeX3f(400, 36), 0},
      {"no FOVb",
       [] {
         TBytes b = MakeX3f(3000, 36);
         b[3] = 'a';
         return b;
       }(),
       0},
  };
  // Cases without a match read on to the next case: they stop at its start, which is taken.
  TImage img(static_cast<std::int64_t>(cases.size()) * 20);
  for (std::size_t i = 0; i < cases.size(); ++i) img.Put(static_cast<std::int64_t>(i) * 20, cases[i].File);
  Open(img);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::int64_t start = static_cast<std::int64_t>(i) * 20;
    const std::int64_t before = MarkedCount();
    // Each walk is held to its own 20 sectors, so one without a match runs out of range and cannot
    // find the pointer of the next case.
    RangeEnd = start + 19;
    SkipX3f(start * 512);
    EXPECT_EQ(MarkedCount() - before, cases[i].Claimed);
    if (cases[i].Claimed) {
      EXPECT_EQ(SectorMarked(start + cases[i].Claimed), 0u);
    }
  }
  // Around another file's sectors.
  TImage spread(40);
  // Sectors 5 to 17 without 7 and 8 are 11, the number the file takes in the first case.
  spread.PutSpread(Range(5, 17, {7, 8}), file);
  Open(spread);
  MarkSector(7);
  MarkSector(8);
  SkipX3f(5 * 512);
  EXPECT_EQ(MarkedSectors(), Range(5, 17));
}

TEST_F(RawWalk, X3fPointerIsLookedForWithin200MiB) {
  // The pointer in the 409,599th sector is found; in the 409,600th it is not.
  for (const std::int64_t sector : {409598, 409599}) {
    SCOPED_TRACE(sector);
    // The directory begins at q - 48, which is 8 bytes before the sector that holds the pointer.
    // The match therefore needs the end of the sector before as well.
    const std::int64_t q = sector * 512 + 40;
    TBytes dir = {'S', 'E', 'C', 'd'};
    TBytes pointer;
    Put32(pointer, static_cast<std::uint32_t>(q - 48));
    OpenSparse(409700 * 512, {{0, {'F', 'O', 'V', 'b'}}, {q - 48, dir}, {q, pointer}});
    SkipX3f(0);
    EXPECT_EQ(MarkedCount(), sector == 409598 ? 409599 : 0);
  }
}

TEST_F(RawWalk, WalksOn2048ByteSectors) {
  TImage img(200, 2048);
  img.Put(10, MakeRichTiff(true, 3));             // ends at 40,000: 20 sectors
  img.Put(50, MakeX3f(5 * 2048 + 100, 48));       // pointer in the sixth sector
  img.Put(80, MakeRaf(0x200, 0x10000, 0x20000));  // 96 sectors
  Open(img);
  SkipTiff(10 * 2048);
  SkipX3f(50 * 2048);
  SkipRaf(80 * 2048);
  // The three claims are joined in ascending order: 20, 6 and 96 sectors of 2,048 bytes.
  EXPECT_EQ(MarkedSectors(), [] {
    TSectors s = Range(10, 29);
    for (std::int64_t x : Range(50, 55)) s.push_back(x);
    for (std::int64_t x : Range(80, 175)) s.push_back(x);
    return s;
  }());
}

TEST_F(RawWalk, RafClaimsItsLengthsUnread) {
  // The claim reaches the larger of the two offset-plus-length sums. 0x10000 + 0x20000 is 196,608
  // bytes, or 384 sectors; 0x40000 + 0x10000 is 327,680 bytes, or 640. The second pair counts when
  // the first argument is 148 and is ignored at 149.
  const std::vector<TCase> cases = {
      {"raw data only", MakeRaf(0x200, 0x10000, 0x20000), 384},
      {"second pair counts at 148", MakeRaf(148, 0x10000, 0x20000, 0x40000, 0x10000), 640},
      {"smaller second pair", MakeRaf(148, 0x10000, 0x20000, 0x100, 0x100), 384},
      {"second pair not read elsewhere", MakeRaf(149, 0x10000, 0x20000, 0x40000, 0x10000), 384},
      {"inside the start sector", MakeRaf(0x200, 0x100, 0x10), 1},
      {"above 200 MiB", MakeRaf(0x200, 0xC7FFF00, 0x101), 0},
      {"no wrap-around", MakeRaf(0x200, 0xFFFFFFFF, 0x10), 0},
      {"not RAF",
       [] {
         TBytes b = MakeRaf(0x200, 0x100, 0x10);
         b[15] = 'X';
         return b;
       }(),
       0},
  };
  RunCases(*this, cases, SkipRaf, 700);
}

TEST_F(RawWalk, RafAroundClaimedSectorsCutByRangeEndAndUnread) {
  TImage img(1000);
  img.Put(10, MakeRaf(0x200, 0x10000, 0x20000));
  Open(img);
  // Most of the sectors to be claimed cannot be read. The claims must not depend on it, since the
  // extent is known from the header in the start sector.
  TestHooks::AddUnreadableRange(Image, 200 * 512, 600 * 512);
  MarkSector(20);
  MarkSector(21);
  RangeEnd = 300;
  SkipRaf(10 * 512);
  // A range that ends too early cuts the claim short but keeps it, where SkipTiff would roll back.
  EXPECT_EQ(MarkedSectors(), Range(10, 300));
  RangeEnd = 999;
  // The old map is released first because a plain assignment would build the new one while the old
  // one still exists.
  Map.reset();
  Map = std::make_unique<TMapScope>();
  MarkSector(20);
  MarkSector(21);
  SkipRaf(10 * 512);
  // The 384 sectors pass around the two marked ones, so the last one claimed is 10 + 384 + 2 - 1 =
  // 395.
  EXPECT_EQ(MarkedSectors(), Range(10, 10 + 384 + 1));
}
