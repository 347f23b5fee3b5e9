// CarveRiff and SkipCdrRiff over images they are given.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "support/CarveFixture.h"
#include "support/ScriptedModal.h"

using namespace kit;

namespace {

struct RiffCarve : CarveFixture {
  RiffCarve() : CarveFixture(600) {}
};

}  // namespace

TEST_F(RiffCarve, AviAndWavAreRecoveredByteForByte) {
  const TBytes avi = MakeAvi(40, 3001, 1);
  const TBytes wav = MakeWav(20001, 2);
  Img.Put(10, avi);
  Img.Put(400, wav);
  Open(4);
  CarveRiff(Folder, ".AVI", 10 * 512);
  CarveRiff(Folder, ".WAV", 400 * 512);
  EXPECT_EQ(ReadAll(Output(10, ".AVI")), avi);
  EXPECT_EQ(ReadAll(Output(400, ".WAV")), wav);
  EXPECT_EQ(SavedCount, 2u);
  // Whole sectors of each file, then the rest of the last cluster.
  const std::int64_t aviSectors = (static_cast<std::int64_t>(avi.size()) + 511) / 512;
  const std::int64_t wavSectors = (static_cast<std::int64_t>(wav.size()) + 511) / 512;
  auto toCluster = [](std::int64_t first, std::int64_t n) { return (first + n + 3) / 4 * 4 - first; };
  EXPECT_EQ(MarkedCount(), toCluster(10, aviSectors) + toCluster(400, wavSectors));
  // A second carve of the same start does nothing.
  std::filesystem::remove(Output(10, ".AVI"));
  CarveRiff(Folder, ".AVI", 10 * 512);
  EXPECT_FALSE(std::filesystem::exists(Output(10, ".AVI")));
  EXPECT_EQ(SavedCount, 2u);
}

TEST_F(RiffCarve, ChunkSize100GivesA108ByteFileInOneSector) {
  Img.Put(3, MakeRiffHeader("WAVE", 100));
  Open();
  CarveRiff(Folder, ".WAV", 3 * 512);
  EXPECT_EQ(std::filesystem::file_size(Output(3, ".WAV")), 108u);
  EXPECT_EQ(MarkedCount(), 1);
  EXPECT_NE(SectorMarked(3), 0u);
}

TEST_F(RiffCarve, InterleavedFileContinuesOnTheNextFreeSectors) {
  const TBytes avi = MakeAvi(1, 4500, 3);  // 10 sectors
  ASSERT_EQ((avi.size() + 511) / 512, 10u);
  Img.PutSpread({20, 21, 22, 23, 24, 26, 27, 28, 29, 30}, avi);
  Open();
  MarkSector(25);
  CarveRiff(Folder, ".AVI", 20 * 512);
  EXPECT_EQ(ReadAll(Output(20, ".AVI")), avi);
  EXPECT_EQ(MarkedCount(), 11);
  EXPECT_EQ(SectorMarked(31), 0u);
}

TEST_F(RiffCarve, RangeEndInsideTheFileKeepsTheWholeSectorsBeforeIt) {
  const TBytes avi = MakeAvi(4, 5000, 4);
  Img.Put(50, avi);
  Img.Put(100, MakeRiffHeader("AVI ", 100000));
  Open();
  RangeEnd = 55;
  CarveRiff(Folder, ".AVI", 50 * 512);
  EXPECT_EQ(ReadAll(Output(50, ".AVI")), TBytes(avi.begin(), avi.begin() + 6 * 512));
  EXPECT_EQ(SavedCount, 1u);
  EXPECT_EQ(MarkedCount(), 6);
  // RangeEnd on the start sector: a one-sector file.
  RangeEnd = 100;
  CarveRiff(Folder, ".AVI", 100 * 512);
  EXPECT_EQ(std::filesystem::file_size(Output(100, ".AVI")), 512u);
  EXPECT_EQ(SavedCount, 2u);
}

TEST_F(RiffCarve, ClaimOnlyClaimsTheSameSectorsWithoutReadingOrWriting) {
  const TBytes wav = MakeWav(300000, 5);  // 587 sectors from sector 5
  Img.Put(5, wav);
  Open();
  // Every sector after the first window is unreadable: claim-only does not care.
  TestHooks::AddUnreadableRange(Image, 133 * 512, 600 * 512);
  CarveRiff("", "", 5 * 512);
  EXPECT_EQ(MarkedCount(), static_cast<std::int64_t>((wav.size() + 511) / 512));
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(Dir.Path)) files += e.path() != Image;
  EXPECT_EQ(files, 0u);
  EXPECT_EQ(SavedCount, 0u);
  // Save mode over the same: the file ends at the first unreadable sector and is kept.
  Map.reset();
  Map = std::make_unique<TMapScope>();
  EmptyReadWindow();
  CarveRiff(Folder, ".WAV", 5 * 512);
  EXPECT_EQ(ReadAll(Output(5, ".WAV")), TBytes(wav.begin(), wav.begin() + 128 * 512));
  EXPECT_EQ(SavedCount, 1u);
  EXPECT_EQ(MarkedCount(), 129);  // the unreadable sector stays claimed
}

// One bad sector inside a window: the window cannot be filled, but every readable sector before
// the bad one is still taken, and the file ends there.
TEST_F(RiffCarve, OneUnreadableSectorKeepsEveryReadableSectorBeforeIt) {
  const TBytes avi = MakeAvi(60, 2500, 6);
  const TBytes wav = MakeWav(150000, 7);
  ASSERT_GT(SectorsOf(avi), 200);
  ASSERT_GT(SectorsOf(wav), 200);
  for (const auto& [file, ext] : {std::pair{&avi, ".AVI"}, std::pair{&wav, ".WAV"}}) {
    SCOPED_TRACE(ext);
    TImage img(600);
    img.Put(10, *file);
    Open(img);
    // The window filled at sector 10 reaches 137; the next one would reach over 160.
    TestHooks::AddUnreadableRange(Image, 160 * 512, 161 * 512);
    const std::uint64_t reads = TestHooks::ReadFileCalls();
    CarveRiff(Folder, ext, 10 * 512);
    // One good fill, one failed fill, then sectors 138 to 160 each on its own: a fill that still
    // reaches the bad sector is not tried again for every sector before it.
    EXPECT_EQ(TestHooks::ReadFileCalls() - reads, 25u);
    EXPECT_EQ(ReadAll(Output(10, ext)), Head(*file, 150 * 512));
    EXPECT_EQ(SavedCount, 1u);
    EXPECT_EQ(MarkedSectors(), Span(10, 151));  // the unreadable sector stays claimed
    TestHooks::ClearUnreadableRanges();
  }
}

TEST_F(RiffCarve, FailuresLeaveNothingBehind) {
  Img.Put(7, MakeRiffHeader("AVI ", 5000));
  Open();
  // Not RIFF at byte 0.
  CarveRiff(Folder, ".AVI", 8 * 512);
  EXPECT_FALSE(std::filesystem::exists(Output(8, ".AVI")));
  // No output folder: asked about, and given up with nothing claimed.
  {
    ScriptedModal modal;
    modal.Answer(IDIGNORE);
    CarveRiff(Folder + "missing/", ".AVI", 7 * 512);
  }
  // Unreadable start sector.
  TestHooks::AddUnreadableRange(Image, 7 * 512, 8 * 512);
  EmptyReadWindow();
  CarveRiff(Folder, ".AVI", 7 * 512);
  EXPECT_FALSE(std::filesystem::exists(Output(7, ".AVI")));
  EXPECT_EQ(MarkedCount(), 0);
  EXPECT_EQ(SavedCount, 0u);
}

TEST_F(RiffCarve, CdrWalkBoundAndRangeEnd) {
  Img.Put(10, MakeRiffHeader("cdr9", 1048576000 - 8));
  Img.Put(20, MakeRiffHeader("cdr9", 1048576000 - 7));
  Img.Put(30, MakeRiffHeader("AVI ", 0xFFFFFFFFu));
  Open();
  RangeEnd = 19;
  SkipCdrRiff(10 * 512);  // walks to RangeEnd and keeps its claims
  EXPECT_EQ(MarkedCount(), 10);
  RangeEnd = 599;
  SkipCdrRiff(20 * 512);  // one byte too long
  EXPECT_EQ(SectorMarked(20), 0u);
  CarveRiff("", "", 30 * 512);  // the largest size runs to RangeEnd
  EXPECT_EQ(MarkedCount(), 10 + 570);
}

TEST_F(RiffCarve, CdrWalkRollsBackOnAShortRead) {
  Img.Put(2, MakeRiffHeader("cdr9", 200 * 512));
  Open();
  TestHooks::AddUnreadableRange(Image, 140 * 512, 141 * 512);
  SkipCdrRiff(2 * 512);
  EXPECT_EQ(MarkedCount(), 0);
}

// An AVI goes on through the RIFF chunks of form AVIX right after it, in both modes; anything else
// after it (another form, an AVIX after a WAV, the range's end) ends it at its own length, and a
// sector taken only to read the header after it is given back.
TEST_F(RiffCarve, AviGoesOnThroughItsAvixChunks) {
  const TBytes opendml = MakeOpenDmlAvi(10 * 512 - 6, {3, 5}, 8);  // the header split over two sectors
  TBytes twoAvis = MakeOpenDmlAvi(8 * 512, {}, 9);
  const std::size_t firstAvi = twoAvis.size();
  const TBytes second = MakeAvi(2, 1000, 10);
  twoAvis.insert(twoAvis.end(), second.begin(), second.end());
  TBytes wavThenAvix = MakeWav(8 * 512 - 44, 11);
  const std::size_t wavBytes = wavThenAvix.size();
  const TBytes avix = MakeOpenDmlAvi(8 * 512, {4}, 12);
  wavThenAvix.insert(wavThenAvix.end(), avix.begin() + 8 * 512, avix.end());
  struct TCase {
    const char* Name;
    TBytes File;
    const char* Ext;
    std::int64_t Length;          // saved
    std::int64_t RangeEndAfter;   // sectors after the start, or -1
  };
  const std::int64_t whole = static_cast<std::int64_t>(opendml.size());
  const TCase cases[] = {
      {"two AVIX chunks", opendml, ".AVI", whole, -1},
      {"another AVI after it", twoAvis, ".AVI", static_cast<std::int64_t>(firstAvi), -1},
      {"AVIX after a WAV", wavThenAvix, ".WAV", static_cast<std::int64_t>(wavBytes), -1},
      {"range end inside the last AVIX chunk", opendml, ".AVI", whole, SectorsOf(whole) - 3},
      {"range end before the AVIX header", avix, ".AVI", 8 * 512, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TImage img(SectorsOf(c.File) + 40);
    img.Put(10, c.File);
    Open(img);
    const std::int64_t last = c.RangeEndAfter >= 0 ? 10 + c.RangeEndAfter : Geometry.LastSector;
    const std::int64_t kept = std::min(SectorsOf(c.Length), last - 10 + 1);
    RangeEnd = last;
    CarveRiff("", "", 10 * 512);
    EXPECT_EQ(MarkedSectors(), Span(10, kept));
    Remap();
    RangeEnd = last;
    CarveRiff(Folder, c.Ext, 10 * 512);
    EXPECT_EQ(ReadAll(Output(10, c.Ext)), Head(c.File, static_cast<std::size_t>(std::min(c.Length, kept * 512))));
    EXPECT_EQ(SavedCount, 1u);
    EXPECT_EQ(MarkedSectors(), Span(10, kept));
    std::filesystem::remove(Output(10, c.Ext));  // the next case's file takes no other name
  }
}
