// What every carver and walker owes the skeleton, checked over one table. A new carver or walker
// adds a row: its name, how to call it (Folder is the output folder with its separator, or empty
// in claim-only rows), and a valid file of its format beginning at the start sector.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/ArchiveFiles.h"
#include "support/MediaFiles.h"
#include "support/PictureFiles.h"
#include "support/RecoveryKit.h"
#include "support/StreamKit.h"

#include <cctype>

using namespace kit;

namespace {

// One routine under test together with the input it gets. Call and File are plain function
// pointers, so the lambdas in the table must not capture anything, and a row's file is built only
// when SetUp asks for it, not while the table is set up.
struct TConformanceRow {
  const char* Name;
  void (*Call)(const std::string& Folder, std::int64_t Offset);
  TBytes (*File)();
  // Decides two things at once: Call() passes the output folder or an empty string, and the tests
  // expect one output file and a SavedCount of 1, or neither.
  bool Saves;  // the row's call writes an output file
};

// Test logs name the routine instead of dumping the row's bytes.
void PrintTo(const TConformanceRow& Row, std::ostream* Out) { *Out << Row.Name; }

// CarveIsoMedia chooses its mode from TypeSelection.
void IsoWith(std::uint32_t Selection, const std::string& Folder, std::int64_t Offset) {
  // The selection is a global that outlives the call, so the former value is put back before the
  // next row runs. The MOV row passes a selection without MOV and therefore expects claimed
  // sectors but no output.
  const std::uint32_t saved = TypeSelection;
  TypeSelection = Selection;
  CarveIsoMedia(Folder, Offset);
  TypeSelection = saved;
}

// Each file must be claimed to its last sector, because the tests compare the claims with its full
// length. That is why the WMV rows build files without an index object: the walk ends after the
// data object and would leave the index unclaimed. A file also needs more than three sectors, or
// the taken sector would not lie inside it.
const TConformanceRow Rows[] = {
    {"CarveRiff AVI", [](const std::string& F, std::int64_t O) { CarveRiff(F, ".AVI", O); },
     [] { return MakeAvi(3, 2000, 1); }, true},
    {"CarveRiff WAV claim-only", [](const std::string&, std::int64_t O) { CarveRiff("", "", O); },
     [] { return MakeWav(6000, 2); }, false},
    {"CarveRiff DAT", [](const std::string& F, std::int64_t O) { CarveRiff(F, ".DAT", O); },
     [] { return MakeRiffHeader("CDXA", 5000, 5008); }, true},
    {"SkipCdrRiff", [](const std::string&, std::int64_t O) { SkipCdrRiff(O); },
     [] { return MakeRiffHeader("cdr9", 4000, 4008); }, false},
    {"SkipJpeg", [](const std::string&, std::int64_t O) { SkipJpeg(O); },
     [] { return pics::MakeJpeg(1500, 3000); }, false},
    {"SkipBmp", [](const std::string&, std::int64_t O) { SkipBmp(O); },
     [] {
       // Filled to 3000 bytes, so the file covers six sectors, the last one only in part.
       TBytes b = pics::MakeBmp(3000);
       b.resize(3000, 0x40);
       return b;
     }, false},
    {"SkipPng", [](const std::string&, std::int64_t O) { SkipPng(O); },
     [] { return pics::MakePng(4000); }, false},
    {"SkipTiff", [](const std::string&, std::int64_t O) { SkipTiff(O); },
     [] {
       // The strips lie at 1000 (2000 bytes) and 3000 (1500 bytes), and the Exif directory at 200
       // refers to 500 bytes at 4000. Both the last strip and that block end at 4500, the size the
       // file is fitted to, which makes nine sectors.
       pics::TTiff t(true);
       t.Ifd(8, {{273, 4, 2, 100}, {279, 4, 2, 108}, {34665, 4, 1, 200}});
       t.Array(100, {1000, 3000}, 4);
       t.Array(108, {2000, 1500}, 4);
       t.Ifd(200, {{37500, 7, 500, 4000}});
       t.Fit(4500);
       return t.B;
     }, false},
    {"SkipX3f", [](const std::string&, std::int64_t O) { SkipX3f(O); },
     [] { return pics::MakeX3f(3000, 60); }, false},
    {"SkipRaf", [](const std::string&, std::int64_t O) { SkipRaf(O); },
     [] {
       // The last two arguments add up to 0xE00, the size the file is filled to: 3584 bytes,
       // exactly seven sectors with no slack in the last.
       TBytes b = pics::MakeRaf(148, 0x400, 0x800, 0x800, 0x600);
       b.resize(0xE00, 0x55);
       return b;
     }, false},
    {"SkipZip", [](const std::string&, std::int64_t O) { SkipZip(O); },
     [] { return MakeZip({{"a.txt", TextBytes(3000, 1), true}, {"b.bin", MakeWav(2500, 3)}}); }, false},
    {"SkipCdrZip", [](const std::string&, std::int64_t O) { SkipCdrZip(O); }, [] { return MakeCdrZip(); }, false},
    {"SkipOoxmlZip", [](const std::string&, std::int64_t O) { SkipOoxmlZip(O); }, [] { return MakeOoxml(); }, false},
    {"SkipCompoundFile", [](const std::string&, std::int64_t O) { SkipCompoundFile(O); },
     [] { return MakeCompoundFile(6); }, false},
    {"SkipRar", [](const std::string&, std::int64_t O) { SkipRar(O); }, [] { return MakeRar({600, 3000}); }, false},
    {"SkipCab", [](const std::string&, std::int64_t O) { SkipCab(O); }, [] { return MakeCab(4000); }, false},
    {"SkipSevenZip", [](const std::string&, std::int64_t O) { SkipSevenZip(O); }, [] { return MakeSevenZip(3000); },
     false},
    {"SkipPdf", [](const std::string&, std::int64_t O) { SkipPdf(O); }, [] { return MakePdf(3000); }, false},
    {"CarveAsf", [](const std::string& F, std::int64_t O) { CarveAsf(F, ".ASF", O); },
     [] { return MakeAsf({.Packets = 9, .PacketBytes = 600}).Bytes; }, true},
    {"CarveAsf claim-only", [](const std::string&, std::int64_t O) { CarveAsf("", "", O); },
     [] { return MakeAsf({.Packets = 9, .PacketBytes = 600}).Bytes; }, false},
    {"CarveWmv", [](const std::string& F, std::int64_t O) { CarveWmv(F, ".WMV", O); },
     [] { return MakeAsf({.FilePropertiesFirst = false, .Packets = 9, .PacketBytes = 600, .Index = false}).Bytes; },
     true},
    {"CarveIsoMedia MP4", [](const std::string& F, std::int64_t O) { IsoWith(tsMP4, F, O); },
     [] { return MakeIsoMedia("mp42", 1200, 9000, true, 100); }, true},
    {"CarveIsoMedia MOV unselected", [](const std::string& F, std::int64_t O) { IsoWith(tsMP4 | ts3GP, F, O); },
     [] { return MakeIsoMedia("qt  ", 1200, 40000); }, false},
    {"CarveWmv claim-only", [](const std::string&, std::int64_t O) { CarveWmv("", "", O); },
     [] { return MakeAsf({.FilePropertiesFirst = false, .Packets = 90, .PacketBytes = 600, .Index = false}).Bytes; },
     false},
    {"CarveVob", [](const std::string& F, std::int64_t O) { CarveVob(F, ".VOB", O); },
     [] { return MakeVob(6); }, true},
    {"CarveMpg", [](const std::string& F, std::int64_t O) { CarveMpg(F, ".MPG", O); },
     [] { return MakeProgramStream(false, {{0, 2324}, {1200, 2324}, {2400, 70000}}, true); }, true},
    {"CarveMpg claim-only", [](const std::string&, std::int64_t O) { CarveMpg("", "", O); },
     [] { return MakeProgramStream(false, {{0, 2324}, {1200, 70000}, {2400, 2324}}, true); }, false},
    {"CarveMts", [](const std::string& F, std::int64_t O) { CarveMts(F, ".MTS", O); },
     [] { return MakeM2ts(90); }, true},
    {"CarveMts claim-only", [](const std::string&, std::int64_t O) { CarveMts("", "", O); },
     [] { return MakeM2ts(90); }, false},
    {"CarveTs", [](const std::string& F, std::int64_t O) { CarveTs(F, ".TS", O); },
     [] { return MakeTs(90); }, true},
};

constexpr std::int64_t Start = 40;
constexpr std::int64_t Taken = Start + 3;  // a sector of another file inside the span
// Marked in SetUp, so a routine that claims or releases one sector too early shows up against a
// neighbour that is already in use.
constexpr std::int64_t Before = Start - 1;

// Source and Map are held by pointer because the image has to be written before it can be opened,
// and because TearDown releases them in a set order.
struct CarveConformance : ::testing::TestWithParam<TConformanceRow> {
  TTempDir Dir;
  std::string Image = Dir / "src.img";
  std::string Out = Dir / "out/";
  std::unique_ptr<TOpenSource> Source;
  std::unique_ptr<TMapScope> Map;
  std::uint32_t Crc = 0;
  std::int64_t FileSectors = 0;

  void SetUp() override {
    std::filesystem::create_directory(Out);
    const TBytes file = GetParam().File();
    // Rounds up to whole sectors: 3000 bytes give 3511 / 512 = 6.
    FileSectors = (static_cast<std::int64_t>(file.size()) + 511) / 512;
    // Leaves free sectors after the file, well past the RangeEnd the tests set, so that claims
    // beyond the range have somewhere to show.
    TImage img(Start + FileSectors + 200);
    // The file runs around the taken sector, as it would on a used disk.
    std::vector<std::int64_t> at;
    // Collects as many sectors as the file needs, leaving out the taken one: 40, 41, 42, 44 and so
    // on. The file therefore ends at sector Start + FileSectors, one further than its length alone
    // would give.
    for (std::int64_t s = Start; static_cast<std::int64_t>(at.size()) < FileSectors; ++s)
      if (s != Taken) at.push_back(s);
    img.PutSpread(at, file);
    img.Save(Image);
    Crc = FileCrc(Image);
    Source = std::make_unique<TOpenSource>(Image);
    Map = std::make_unique<TMapScope>();
    MarkSector(Before);
    MarkSector(Taken);
    // The counter is global and would otherwise carry over from the row before.
    SavedCount = 0;
  }
  // Undoes SetUp in reverse, the map before the source. The unreadable ranges are dropped before
  // the image is read again for its checksum, since the roll-back test leaves the start sector
  // unreadable.
  void TearDown() override {
    Map.reset();
    Source.reset();
    TestHooks::ClearUnreadableRanges();
    EXPECT_EQ(FileCrc(Image), Crc) << "the source changed";
  }
  // Counts the direct entries of the output folder, whatever their names, so a leftover partial
  // file counts too.
  std::size_t Outputs() { return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(Out), {})); }
  void Call() { GetParam().Call(GetParam().Saves ? Out : std::string(), Start * 512); }
};

}  // namespace

// The file at the start sector is valid, so the mark alone has to stop the routine. The snapshot
// is taken after that mark, which is part of the state to be kept.
TEST_P(CarveConformance, StartSectorTakenDoesNothing) {
  MarkSector(Start);
  const auto before = TMapScope::Snapshot();
  Call();
  EXPECT_EQ(TMapScope::Snapshot(), before);
  EXPECT_EQ(Outputs(), 0u);
  EXPECT_EQ(SavedCount, 0u);
}

TEST_P(CarveConformance, ValidFileClaimsInsideTheRangeAroundTakenSectors) {
  // The file's last sector is Start + FileSectors, so the whole file fits and 20 free sectors
  // follow it inside the range.
  RangeEnd = Start + FileSectors + 20;
  Call();
  EXPECT_NE(SectorMarked(Start), 0u);
  EXPECT_NE(SectorMarked(Taken), 0u);
  EXPECT_NE(SectorMarked(Before), 0u);
  // Only sectors outside the range are tested here; stray claims among the free sectors inside it
  // are caught by the count below. The assertion stops at the first wrong sector instead of
  // reporting every one.
  for (std::int64_t s = 0; s <= Geometry.LastSector; ++s) {
    if (s != Before && (s < Start || s > RangeEnd)) {
      ASSERT_EQ(SectorMarked(s), 0u) << "sector " << s;
    }
  }
  // The sector before, the taken sector and the file's own: a file of six sectors gives 8. One
  // claim too many or too few fails.
  EXPECT_EQ(MarkedCount(), 1 + 1 + FileSectors);
  EXPECT_EQ(Outputs(), GetParam().Saves ? 1u : 0u);
  EXPECT_EQ(SavedCount, GetParam().Saves ? 1u : 0u);
}

TEST_P(CarveConformance, RollBackLeavesTheMapAsItWas) {
  const auto before = TMapScope::Snapshot();
  // With its first sector unreadable the file cannot be recognised, and the marks before and
  // inside it must survive. The read window is emptied as well, so that bytes read earlier cannot
  // stand in for the unreadable sector.
  TestHooks::AddUnreadableRange(Image, Start * 512, Start * 512 + 512);
  EmptyReadWindow();
  Call();
  EXPECT_EQ(TMapScope::Snapshot(), before);
  EXPECT_EQ(Outputs(), 0u);
  EXPECT_EQ(SavedCount, 0u);
}

// Test names may hold only letters, digits and underscores, so "CarveRiff WAV claim-only" becomes
// CarveRiff_WAV_claim_only. Row names must still differ after this replacement, as duplicate test
// names are rejected.
INSTANTIATE_TEST_SUITE_P(Every, CarveConformance, ::testing::ValuesIn(Rows), [](const auto& Info) {
  std::string name = Info.param.Name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});
