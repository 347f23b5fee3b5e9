// The carve skeleton: map bits, names, the loaders, the valid end, the final step, the save.
#include "engine/CarveSupport.h"

#include "engine/Carvers.h"
#include "support/LongClips.h"
#include "support/MediaFiles.h"
#include "support/PictureFiles.h"
#include "support/RecoveryKit.h"
#include "source/NTFStream.h"
#include "support/ScriptedModal.h"
#include "support/StreamKit.h"
#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <sys/resource.h>

using namespace kit;

namespace {

struct CarveSupport : ::testing::Test {
  TTempDir Dir;
  std::string Image = Dir / "src.img";
  void Open(std::int64_t Sectors, std::uint32_t SectorsPerCluster = 1) {
    TImage(Sectors).Save(Image);
    Source = std::make_unique<TOpenSource>(Image, 512, SectorsPerCluster);
    Map = std::make_unique<TMapScope>();
  }
  void TearDown() override {
    Map.reset();
    Source.reset();
    TestHooks::ClearUnreadableRanges();
    TestHooks::ClearWriteLimit();
    RunState = rsRun;
  }
  std::unique_ptr<TOpenSource> Source;
  std::unique_ptr<TMapScope> Map;
};

void WriteBytes(const std::string& Path, const TBytes& Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()),
                                              static_cast<std::streamsize>(Bytes.size()));
}

// Form2's sector label, every text written to it.
struct TLabelLog : TProgressView {
  std::vector<std::string> Label3;
  void SetFontName(const std::string&) override {}
  void SetCaption(const std::string&) override {}
  void SetLabel(int Label, const std::string& Text) override {
    if (Label == 3) Label3.push_back(Text);
  }
  std::string GetLabel(int) const override { return {}; }
  void SetLabelLeftJustified(int) override {}
  void SetButtonCaption(int, const std::string&) override {}
  void Show() override {}
  void Close() override {}
};

// A PNG of IHDR, IDAT chunks of the given data sizes, and IEND.
TBytes PngOfChunks(std::size_t Count, std::size_t Size, std::size_t LastSize) {
  TBytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  pics::PutChunk(b, "IHDR", TBytes(13, 0));
  for (std::size_t i = 0; i < Count; ++i) pics::PutChunk(b, "IDAT", TBytes(Size, 0x41));
  pics::PutChunk(b, "IDAT", TBytes(LastSize, 0x42));
  pics::PutChunk(b, "IEND", {});
  return b;
}

// A JPEG whose segments before the scan run to 469 sectors and whose scan ends past sector 600.
TBytes JpegWithLongSegments() {
  TBytes b = {0xFF, 0xD8};
  for (int i = 0; i < 4; ++i) pics::PutSegment(b, 0xE2, TBytes(60000, 0x41));
  pics::PutSegment(b, 0xDA, {1, 1, 0x00, 0, 63, 0});
  pics::PutEntropy(b, 70000, 5);
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

}  // namespace

TEST(SectorLettersTest, BaseTwentySixOfOffsetIn512ByteUnits) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "AAAAAAAA"}, {1, "AAAAAAAB"}, {26, "AAAAAABA"}, {2048, "AAAAADAU"}, {208827064576LL, "AAAAAAAA"}};
  for (const auto& [value, letters] : cases) {
    std::string text = "junk";
    SectorLetters(8, text, value);
    EXPECT_EQ(text, letters) << value;
  }
}

TEST_F(CarveSupport, MapBitsAndItsExtent) {
  Open(70);
  MarkSector(33);
  EXPECT_NE(SectorMarked(33), 0u);
  EXPECT_EQ(UsedSectorMap[1], 2u);
  EXPECT_EQ(SectorMarked(32), 0u);
  UnmarkSector(33);
  EXPECT_EQ(SectorMarked(33), 0u);
  // Outside the map a sector counts as taken and marking it touches nothing.
  EXPECT_NE(SectorMarked(70), 0u);
  EXPECT_NE(SectorMarked(-1), 0u);
  MarkSector(95);
  EXPECT_EQ(UsedSectorMap[2], 0u);
}

// A carve that claims sectors First..Last and ends validly; the cluster completion follows.
TEST_F(CarveSupport, ClusterCompletionMarksTheRestOfTheLastCluster) {
  Open(64, 8);
  const std::pair<std::int64_t, std::int64_t> cases[] = {{16, 21}, {24, 31}, {40, 40}};
  for (const auto& [first, last] : cases) {
    {
      TCarve carve(first * 512);
      ASSERT_TRUE(carve.Begin());
      ASSERT_TRUE(carve.ClaimStartSector());
      std::int64_t s;
      while (carve.P / 512 <= last) ASSERT_TRUE(carve.ClaimNextFree(s));
      ASSERT_TRUE(carve.ValidEnd(100));
    }
    const std::int64_t clusterEnd = (last / 8 + 1) * 8 - 1;
    for (std::int64_t s = first; s <= clusterEnd; ++s) EXPECT_NE(SectorMarked(s), 0u) << s;
    EXPECT_EQ(SectorMarked(clusterEnd + 1), 0u);
  }
  EXPECT_EQ(MarkedCount(), 8 + 8 + 8);
}

TEST_F(CarveSupport, ClusterCompletionStaysInsideTheMap) {
  Open(20, 8);  // the last cluster, 16..23, is cut at 19
  {
    TCarve carve(17 * 512);
    ASSERT_TRUE(carve.Begin());
    ASSERT_TRUE(carve.ClaimStartSector());
    ASSERT_TRUE(carve.ValidEnd(512));
  }
  EXPECT_EQ(MarkedCount(), 3);
  EXPECT_EQ(UsedSectorMap[0], 0xEu << 16);
}

TEST_F(CarveSupport, RollBackOnEveryWayOutGivesBackExactlyTheClaims) {
  Open(64, 4);
  MarkSector(3);
  MarkSector(9);
  const auto before = TMapScope::Snapshot();
  const std::wstring name = Utf8ToWide(Dir / "") + L"AAAAAAAB.AVI";
  // A plain return before the valid end, and an exception from inside the carve.
  for (const bool raise : {false, true}) {
    try {
      TCarve carve(1 * 512, Dir / "", ".AVI");
      ASSERT_TRUE(carve.Begin());
      ASSERT_TRUE(carve.CreateOutputFile());
      ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
      std::int64_t s;
      for (int i = 0; i < 12; ++i) ASSERT_TRUE(carve.ClaimNextFree(s));
      std::int64_t r = 5000;
      ASSERT_TRUE(carve.ClaimRecordUnread(carve.Loaded, r));
      EXPECT_EQ(r, 5000 - 8 * 512);
      if (raise) throw EOutOfMemory();
    } catch (const EOutOfMemory&) {
    }
    EXPECT_EQ(TMapScope::Snapshot(), before);
    EXPECT_EQ(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  }
}

TEST_F(CarveSupport, StartTestAndUncreatableOutputTouchNothing) {
  Open(16, 4);
  MarkSector(2);
  {
    TCarve carve(2 * 512, Dir / "", ".WAV");
    EXPECT_FALSE(carve.Begin());
  }
  {
    ScriptedModal modal;
    modal.Answer(IDIGNORE);
    TCarve carve(5 * 512, Dir / "missing/", ".WAV");
    ASSERT_TRUE(carve.Begin());
    EXPECT_FALSE(carve.CreateOutputFile());
  }
  EXPECT_EQ(MarkedCount(), 1);
}

// Memory mode with unread claims, the memory window and the tail release, over a file
// interleaved with taken sectors.
TEST_F(CarveSupport, MemoryModeWindowUnreadClaimsAndTailRelease) {
  TImage img(400);
  for (std::int64_t s = 0; s < 400; ++s) img.Bytes[s * 512] = static_cast<std::uint8_t>(s);
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  Map = std::make_unique<TMapScope>();
  MarkSector(12);
  {
    TCarve carve(10 * 512);
    ASSERT_TRUE(carve.Begin());
    carve.UseMemoryStream();
    ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
    ASSERT_TRUE(carve.LoadUpTo(3 * 512));  // 10, 11, 13
    std::uint8_t b = 0;
    ASSERT_TRUE(carve.ReadHeld(2 * 512, &b, 1));
    EXPECT_EQ(b, 13);
    EXPECT_FALSE(carve.ReadHeld(3 * 512, &b, 1));
    std::int64_t record = 100 * 512;  // 99 sectors claimed unread (14..112), one left to load
    ASSERT_TRUE(carve.ClaimRecordUnread(carve.Loaded, record));
    EXPECT_EQ(record, 512);
    ASSERT_TRUE(carve.LoadUpTo(3 * 512 + record));
    ASSERT_TRUE(carve.ReadHeld(3 * 512, &b, 1));
    EXPECT_EQ(b, 113);
    std::int64_t parse = carve.Loaded;  // 4 sectors held: no drop yet
    carve.MemoryWindow(parse);
    EXPECT_EQ(parse, 4 * 512);
    ASSERT_TRUE(carve.LoadUpTo(70 * 512));  // 114..179
    parse = 61 * 512 + 7;
    carve.MemoryWindow(parse);
    EXPECT_EQ(parse, 7);
    EXPECT_EQ(carve.Loaded, 9 * 512);
    ASSERT_TRUE(carve.ReadHeld(0, &b, 1));
    EXPECT_EQ(b, 110 + 61);
    ASSERT_EQ(carve.ClaimedCount(), 169);
    ASSERT_TRUE(carve.ValidEnd(166 * 512 - 100, TCut::Always, true));  // 179, 178, 177 go back
    EXPECT_EQ(carve.P / 512, 177);
  }
  EXPECT_EQ(MarkedCount(), 1 + 166);
}

// A record of ten sectors at held byte 1524 of a carve at sector 10 over free sectors, each sector
// filled with its number: the next record starts at held Position + Length, which must lie in
// source sector 22 whatever part of the record was held before the unread claims.
TEST_F(CarveSupport, RecordUnreadClaimsOnlySectorsWhollyInsideTheRecord) {
  TImage img(40);
  for (std::int64_t s = 0; s < 40; ++s) std::fill_n(img.Bytes.begin() + s * 512, 512, static_cast<std::uint8_t>(s));
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  struct TCase {
    std::int64_t Held;  // bytes held before the claims
    std::int64_t Tail;
    std::int64_t Unread;  // sectors claimed unread
  };
  const TCase cases[] = {
      {3 * 512, 0, 9},    // ordinary: the header ends in the last held sector, as counted from Position
      {4 * 512, 0, 8},    // the header straddled a sector end: one sector of the record is held already
      {3 * 512, 512, 8},  // a whole sector beyond the held bytes is kept to be read
      {13 * 512, 0, 0},   // the record is held whole
  };
  for (const TCase& c : cases) {
    Map.reset();  // the old map goes before the new one is made
    Map = std::make_unique<TMapScope>();
    {
      TCarve carve(10 * 512);
      ASSERT_TRUE(carve.Begin());
      carve.UseMemoryStream();
      ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
      ASSERT_TRUE(carve.LoadUpTo(c.Held));
      std::int64_t length = 10 * 512;
      ASSERT_TRUE(carve.ClaimRecordUnread(1524, length, c.Tail));
      EXPECT_EQ(carve.ClaimedCount(), c.Held / 512 + c.Unread) << c.Held;
      EXPECT_EQ(length, 10 * 512 - c.Unread * 512) << c.Held;
      ASSERT_TRUE(carve.LoadUpTo(1524 + length + 1));
      std::uint8_t b = 0;
      ASSERT_TRUE(carve.ReadHeld(1524 + length, &b, 1));
      EXPECT_EQ(b, 22) << c.Held;
      EXPECT_EQ(carve.ClaimedCount(), 13) << c.Held;
    }
  }
}

// Past RangeEnd the claims stop; Length keeps the ones made.
TEST_F(CarveSupport, RecordUnreadClaimsStopAtRangeEnd) {
  Open(16);
  RangeEnd = 13;
  TCarve carve(10 * 512);
  ASSERT_TRUE(carve.Begin());
  carve.UseMemoryStream();
  ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
  std::int64_t length = 10 * 512;
  EXPECT_FALSE(carve.ClaimRecordUnread(0, length));
  EXPECT_EQ(length, 10 * 512 - 3 * 512);  // 11, 12, 13
  EXPECT_EQ(carve.P / 512, 14);
}

TEST_F(CarveSupport, LoadUpToStopsAtRangeEndAndOnShortReads) {
  Open(300);
  RangeEnd = 12;
  {
    TCarve carve(10 * 512);
    ASSERT_TRUE(carve.Begin());
    carve.UseMemoryStream();
    ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
    EXPECT_FALSE(carve.LoadUpTo(5 * 512));
    EXPECT_EQ(carve.Loaded, 3 * 512);
  }
  RangeEnd = 299;
  // The window filled at sector 20 reaches 147; the fill at 148 fails, and 148 and 149 are read
  // on their own.
  TestHooks::AddUnreadableRange(Image, 150 * 512, 151 * 512);
  EmptyReadWindow();
  {
    TCarve carve(20 * 512);
    ASSERT_TRUE(carve.Begin());
    carve.UseMemoryStream();
    ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
    EXPECT_FALSE(carve.LoadUpTo(200 * 512));
    EXPECT_EQ(carve.Loaded, 130 * 512);
  }
  EXPECT_EQ(MarkedCount(), 0);
}

// An output that cannot be created (its folder is gone) or written (the disk is full) is asked
// about with the save's own question. Retry, once room is made, writes the whole file; Ignore and
// Abort give it up: a file begun stays as far as it was written, uncounted, its sectors claimed; a
// file never created leaves nothing claimed. The AVI appends in its own loop, the MP4 loads and
// reads its boxes back from the output.
TEST_F(CarveSupport, OutputThatCannotBeCreatedOrWrittenIsAskedAbout) {
  TNumberedTexts texts;
  const TBytes avi = MakeAvi(30, 10000, 5);
  const TBytes mp4 = MakeIsoMedia("mp42", 1000, 300000);
  struct TFormat {
    const char* Name;
    const TBytes& File;
    void (*Carve)(const std::string& Folder);
    const char* Extension;
  };
  const TFormat formats[] = {
      {"AVI", avi, [](const std::string& F) { CarveRiff(F, ".AVI", 8 * 512); }, ".AVI"},
      {"MP4", mp4, [](const std::string& F) { CarveIsoMedia(F, 8 * 512); }, ".MP4"},
  };
  constexpr std::int64_t Limit = 2 * 65536;
  const std::string later = Dir / "later";
  for (const TFormat& f : formats) {
    Map.reset();
    Source.reset();
    TImage img(800);
    img.Put(8, f.File);
    img.Save(Image);
    Source = std::make_unique<TOpenSource>(Image);
    const auto sectors = static_cast<std::int64_t>((f.File.size() + 511) / 512);
    for (const bool created : {false, true}) {
      for (const auto& [answer, answerName] : {std::pair{IDIGNORE, "Ignore"}, std::pair{IDABORT, "Abort"},
                                               std::pair{IDRETRY, "Retry"}}) {
        SCOPED_TRACE(std::string(f.Name) + (created ? " write " : " create ") + answerName);
        Map.reset();
        Map = std::make_unique<TMapScope>();
        RunState = rsRun;
        const std::string folder = created ? Dir / "" : later + "/";
        const std::string name = folder + LettersFor(8 * 512) + f.Extension;
        if (created) TestHooks::SetWriteLimit(Dir.Path, Limit);
        {
          ScriptedModal modal;
          modal.AnswerWith([&, answer = answer](const TModalRequest& r) {
            EXPECT_EQ(r.Buttons, MB_ABORTRETRYIGNORE);
            EXPECT_EQ(r.Caption, "T61:");
            EXPECT_EQ(r.Text, "T28:" + name);
            if (answer == IDRETRY) {  // the user makes room first
              std::filesystem::create_directory(later);
              TestHooks::ClearWriteLimit();
            }
            return TModalAnswer{answer, {}};
          });
          f.Carve(folder);
          EXPECT_EQ(modal.Count(), 1u);
        }
        TestHooks::ClearWriteLimit();
        EXPECT_EQ(RunState, answer == IDABORT ? rsStop : rsRun);
        const TBytes out = ReadAll(name);
        if (answer == IDRETRY) {
          EXPECT_EQ(out, f.File);
          EXPECT_EQ(SavedCount, 1u);
          EXPECT_EQ(MarkedCount(), sectors);
        } else if (!created) {
          EXPECT_FALSE(std::filesystem::exists(name));
          EXPECT_EQ(SavedCount, 0u);
          EXPECT_EQ(MarkedCount(), 0);
        } else {
          // Whole runs of the file's beginning; the carve stopped where the disk refused.
          ASSERT_FALSE(out.empty());
          EXPECT_LE(static_cast<std::int64_t>(out.size()), Limit);
          EXPECT_TRUE(std::equal(out.begin(), out.end(), f.File.begin()));
          EXPECT_EQ(SavedCount, 0u);
          EXPECT_GE(MarkedCount(), static_cast<std::int64_t>(out.size() / 512));
          EXPECT_LT(MarkedCount(), sectors);
        }
        std::filesystem::remove_all(later);
        std::filesystem::remove(name);
      }
    }
  }
  // Not an output failure: an MP4 whose mdat runs past the source ends before the disk is full,
  // and is given back without a word.
  Map.reset();
  Source.reset();
  TImage img(250);
  img.Put(8, TBytes(mp4.begin(), mp4.begin() + 100000));
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  Map.reset();
  Map = std::make_unique<TMapScope>();
  TestHooks::SetWriteLimit(Dir.Path, Limit);
  ScriptedModal modal;
  CarveIsoMedia(Dir / "", 8 * 512);
  EXPECT_EQ(modal.Count(), 0u);
  EXPECT_EQ(MarkedCount(), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir / (LettersFor(8 * 512) + ".MP4")));
}

// Retry while the disk stays full: writing the file again from its start fails as well, so the
// question comes again. Ignore then gives the file up: nothing counted, what is on disk a true
// prefix of the file. The run that first fails is the AVI's last, so no later write would ask.
TEST_F(CarveSupport, RetryOnADiskThatStaysFullAsksAgain) {
  TNumberedTexts texts;
  const TBytes avi = MakeAvi(10, 10000, 7);
  constexpr std::int64_t Limit = 65536;
  ASSERT_GT(avi.size(), static_cast<std::size_t>(Limit));
  ASSERT_LT(avi.size(), static_cast<std::size_t>(2 * Limit));
  Source.reset();
  TImage img(400);
  img.Put(8, avi);
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  Map = std::make_unique<TMapScope>();
  TestHooks::SetWriteLimit(Dir.Path, Limit);
  const std::string name = Dir / (LettersFor(8 * 512) + ".AVI");
  {
    ScriptedModal modal;
    modal.Answer(IDRETRY);
    modal.Answer(IDIGNORE);
    CarveRiff(Dir / "", ".AVI", 8 * 512);
    EXPECT_EQ(modal.Count(), 2u);
    for (const TModalRequest& r : modal.Requests()) EXPECT_EQ(r.Text, "T28:" + name);
  }
  TestHooks::ClearWriteLimit();
  EXPECT_EQ(SavedCount, 0u);
  EXPECT_EQ(RunState, rsRun);
  const TBytes out = ReadAll(name);
  EXPECT_FALSE(out.empty());
  EXPECT_LT(out.size(), avi.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), avi.begin()));
}

// Whatever holds an output's name already (a file, a read-only one, a link to a file elsewhere or
// to nothing, a folder, the name and its first free one) stays as it was: the output takes the
// first free name formed from its own, made anew. A saved file (MP4 file mode, TS memory stream)
// is there whole; one the disk refused keeps its part under the free name; a roll-back deletes
// only the file the carve made.
TEST_F(CarveSupport, OutputNameThatIsTakenLeavesWhatHoldsItAndTakesAFreeName) {
  namespace fs = std::filesystem;
  TNumberedTexts texts;
  const TBytes mp4 = MakeIsoMedia("mp42", 1000, 300000), ts = MakeTs(900);
  const TBytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const std::string folder = Dir / "out/", elsewhere = Dir / "elsewhere";
  enum class THolder { File, ReadOnlyFile, LinkToFile, LinkToNothing, Folder, NameAndFirstFree };
  enum class TEnd { Saved, DiskFull, RolledBack };
  struct TKind {
    const char* Extension;
    const TBytes& File;
    void (*Carve)(const std::string& Folder);
  };
  const TKind kinds[] = {
      {".MP4", mp4, [](const std::string& F) { CarveIsoMedia(F, 8 * 512); }},
      {".TS", ts, [](const std::string& F) { CarveTs(F, ".TS", 8 * 512); }},
  };
  for (const TKind& k : kinds) {
    for (const TEnd end : {TEnd::Saved, TEnd::DiskFull, TEnd::RolledBack}) {
      Map.reset();
      Source.reset();
      // A roll-back: the MP4's mdat runs past the source (the TS has no such end: it is kept).
      if (end == TEnd::RolledBack && k.File.size() != mp4.size()) continue;
      TImage img(end == TEnd::RolledBack ? 250 : 900);
      img.Put(8, end == TEnd::RolledBack ? Head(k.File, 100000) : k.File);
      img.Save(Image);
      Source = std::make_unique<TOpenSource>(Image);
      for (const THolder holder : {THolder::File, THolder::ReadOnlyFile, THolder::LinkToFile, THolder::LinkToNothing,
                                   THolder::Folder, THolder::NameAndFirstFree}) {
        SCOPED_TRACE(std::string(k.Extension) + " end " + std::to_string(static_cast<int>(end)) + " holder " +
                     std::to_string(static_cast<int>(holder)));
        fs::remove_all(folder);
        fs::remove_all(elsewhere);
        fs::create_directory(folder);
        fs::create_directory(elsewhere);
        const std::string stem = folder + LettersFor(8 * 512), name = stem + k.Extension;
        const std::string target = elsewhere + "/target" + k.Extension;
        switch (holder) {
          case THolder::File:
          case THolder::NameAndFirstFree: WriteBytes(name, earlier); break;
          case THolder::ReadOnlyFile:
            WriteBytes(name, earlier);
            fs::permissions(name, fs::perms::owner_read);
            break;
          case THolder::LinkToFile:
            WriteBytes(target, earlier);
            fs::create_symlink(target, name);
            break;
          case THolder::LinkToNothing: fs::create_symlink(target, name); break;
          case THolder::Folder: fs::create_directory(name); break;
        }
        if (holder == THolder::NameAndFirstFree) WriteBytes(stem + "_1" + k.Extension, earlier);
        const std::string made = stem + (holder == THolder::NameAndFirstFree ? "_2" : "_1") + k.Extension;
        Map.reset();
        Map = std::make_unique<TMapScope>();
        if (end == TEnd::DiskFull) TestHooks::SetWriteLimit(folder, 65536);
        {
          ScriptedModal modal;
          if (end == TEnd::DiskFull) modal.Answer(IDIGNORE);
          k.Carve(folder);
          TestHooks::ClearWriteLimit();
          ASSERT_EQ(modal.Count(), end == TEnd::DiskFull ? 1u : 0u);
          if (modal.Last()) {
            EXPECT_EQ(modal.Last()->Text, "T28:" + made);
          }
        }
        // The holder, untouched.
        switch (holder) {
          case THolder::File:
          case THolder::ReadOnlyFile:
          case THolder::NameAndFirstFree:
            EXPECT_EQ(ReadAll(name), earlier);
            EXPECT_EQ(fs::status(name).permissions() & fs::perms::owner_write,
                      holder == THolder::ReadOnlyFile ? fs::perms::none : fs::perms::owner_write);
            break;
          case THolder::LinkToFile:
          case THolder::LinkToNothing:
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(fs::read_symlink(name), target);
            if (holder == THolder::LinkToFile)
              EXPECT_EQ(ReadAll(target), earlier);
            else
              EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
            break;
          case THolder::Folder: EXPECT_TRUE(fs::is_directory(fs::symlink_status(name))); break;
        }
        if (holder == THolder::NameAndFirstFree) {
          EXPECT_EQ(ReadAll(stem + "_1" + k.Extension), earlier);
        }
        // The output, under the first free name.
        const TBytes out = ReadAll(made);
        switch (end) {
          case TEnd::Saved:
            EXPECT_EQ(out, k.File);
            EXPECT_EQ(SavedCount, 1u);
            break;
          case TEnd::DiskFull:
            ASSERT_FALSE(out.empty());
            EXPECT_LE(out.size(), 65536u);
            EXPECT_EQ(out, Head(k.File, out.size()));
            EXPECT_EQ(SavedCount, 0u);
            break;
          case TEnd::RolledBack:
            EXPECT_FALSE(fs::exists(fs::symlink_status(made)));
            EXPECT_EQ(MarkedCount(), 0);
            break;
        }
      }
    }
  }
  fs::permissions(folder, fs::perms::owner_all);
}

// A link under an output's name that leads into a file system mounted from an image: nothing is
// written through it, the image stays as it was.
TEST_F(CarveSupport, OutputNameThatIsALinkIntoAMountedFileSystemWritesNothingThere) {
  namespace fs = std::filesystem;
  const TBytes mp4 = MakeIsoMedia("mp42", 1000, 30000);
  TImage img(200);
  img.Put(8, mp4);
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  Map = std::make_unique<TMapScope>();
  const std::string volume = Dir / "card.img";
  fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-1m.img", volume);
  const std::string folder = Dir / "out/", name = folder + LettersFor(8 * 512) + ".MP4";
  fs::create_directory(folder);
  MountedImage card(volume, Dir / "card", "ext2");
  if (card.Folder().empty()) GTEST_SKIP() << card.Reason();
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(card.Folder())) names.push_back(e.path().string());
    return names;
  };
  const std::vector<std::string> before = entries();
  fs::create_symlink(card.Folder() + "/rescued.MP4", name);
  ScriptedModal modal;
  CarveIsoMedia(folder, 8 * 512);
  EXPECT_EQ(modal.Count(), 0u);
  EXPECT_EQ(entries(), before);
  EXPECT_EQ(ReadAll(folder + LettersFor(8 * 512) + "_1.MP4"), mp4);
  EXPECT_EQ(SavedCount, 1u);
}

TEST_F(CarveSupport, FileModeReadsHeldBytesBackAndCutsToLength) {
  TImage img(10);
  img.Bytes[2 * 512 + 5] = 0x42;
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  Map = std::make_unique<TMapScope>();
  {
    TCarve carve(1 * 512, Dir / "", ".MOV");
    ASSERT_TRUE(carve.Begin() && carve.CreateOutputFile());
    ASSERT_TRUE(carve.ClaimStartSector() && carve.HoldStartSector());
    ASSERT_TRUE(carve.LoadUpTo(600));
    std::uint8_t b = 0;
    ASSERT_TRUE(carve.ReadHeld(512 + 5, &b, 1));
    EXPECT_EQ(b, 0x42);
    ASSERT_TRUE(carve.ValidEnd(700));
  }
  EXPECT_EQ(SavedCount, 1u);
  const TBytes out = ReadAll(Dir / "AAAAAAAB.MOV");
  EXPECT_EQ(out, TBytes(img.Bytes.begin() + 512, img.Bytes.begin() + 512 + 700));
}

struct SaveStream : ::testing::Test {
  TTempDir Dir;
  TNumberedTexts Texts;
  TMemoryStream Stream;
  void TearDown() override {
    TestHooks::ClearWriteLimit();
    RunState = rsRun;
  }
};

TEST_F(SaveStream, EmptyStreamGivesEmptyFileAndPositionIsKept) {
  EXPECT_TRUE(SaveStreamToFile(Stream, Utf8ToWide(Dir / "empty.TS")));
  EXPECT_TRUE(std::filesystem::exists(Dir / "empty.TS"));
  EXPECT_EQ(std::filesystem::file_size(Dir / "empty.TS"), 0u);
  Stream.SetSize(3000);
  for (int i = 0; i < 3000; ++i) Stream.Memory()[i] = static_cast<std::uint8_t>(i * 7);
  Stream.SetPosition(1234);
  EXPECT_TRUE(SaveStreamToFile(Stream, Utf8ToWide(Dir / "full.TS")));
  EXPECT_EQ(Stream.Position(), 1234);
  EXPECT_EQ(ReadAll(Dir / "full.TS"), TBytes(Stream.Memory(), Stream.Memory() + 3000));
}

TEST_F(SaveStream, RetryTriesTheSameNameAgain) {
  ScriptedModal modal;
  const std::string sub = Dir / "later";
  modal.AnswerWith([&](const TModalRequest& r) {
    EXPECT_EQ(r.Buttons, MB_ABORTRETRYIGNORE);
    EXPECT_EQ(r.Caption, "T61:");
    EXPECT_EQ(r.Text, "T28:" + sub + "/x.MTS");
    std::filesystem::create_directory(sub);
    return TModalAnswer{IDRETRY, {}};
  });
  Stream.SetSize(10);
  EXPECT_TRUE(SaveStreamToFile(Stream, Utf8ToWide(sub + "/x.MTS")));
  EXPECT_EQ(modal.Count(), 1u);
  EXPECT_EQ(std::filesystem::file_size(sub + "/x.MTS"), 10u);
}

// A full disk part-way: the file stays as far as it was written (the first 1 MiB run), and the
// save is no success.
TEST_F(SaveStream, AbortStopsTheRunIgnoreDoesNotAndBothKeepThePartWritten) {
  constexpr std::int64_t MiB = 1048576;
  TestHooks::SetWriteLimit(Dir.Path, MiB);
  Stream.SetSize(MiB + 5000);
  for (std::int64_t i = 0; i < Stream.Size(); ++i) Stream.Memory()[i] = static_cast<std::uint8_t>(i * 13 + i / 512);
  for (const auto& [answer, state] : {std::pair{IDIGNORE, rsRun}, std::pair{IDABORT, rsStop}}) {
    ScriptedModal modal;
    modal.Answer(answer);
    RunState = rsRun;
    EXPECT_FALSE(SaveStreamToFile(Stream, Utf8ToWide(Dir / "big.TS")));
    EXPECT_EQ(modal.Count(), 1u);
    EXPECT_EQ(RunState, state);
    EXPECT_EQ(ReadAll(Dir / "big.TS"), TBytes(Stream.Memory(), Stream.Memory() + MiB));
    std::filesystem::remove(Dir / "big.TS");
  }
}

// The label names the start sector and the sector after the last one taken, each time 200 more
// sectors have been taken; a PNG shows only the sectors loaded for chunk data, a JPEG only those
// of its scan search.
TEST_F(CarveSupport, ProgressLabelEvery200SectorsTaken) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string& Folder, std::int64_t Offset)> Call;
    bool Saves;
    TBytes File;
    std::vector<std::string> Labels;
  };
  const auto riff = [](const std::string& F, std::int64_t O) { CarveRiff(F, F.empty() ? "" : ".WAV", O); };
  const auto png = [](const std::string&, std::int64_t O) { SkipPng(O); };
  const TCase cases[] = {
      // 450 sectors from 40 around the taken 43: the 200th is 240, the 400th 440.
      {"WAV", riff, true, MakeWav(230000, 71), {"T41:40, 241", "T41:40, 441"}},
      {"WAV claim-only", riff, false, MakeWav(230000, 71), {"T41:40, 241", "T41:40, 441"}},
      // The last IDAT ends 4 bytes short of sector 199's end: IEND's header loads the 200th.
      {"PNG header load", png, false, PngOfChunks(100, 1000, 639), {}},
      // 100 bytes more: loading the last IDAT's data takes the 200th.
      {"PNG data load", png, false, PngOfChunks(100, 1000, 739), {"T41:40, 241"}},
      // One IDAT of 300 sectors is claimed unread, the rest loaded: 201 sectors in all.
      {"PNG unread claims", png, false, pics::MakePng(300 * 512), {}},
      // The segments' sectors count towards the 200 but show nothing; only the scan does.
      {"JPEG", [](const std::string&, std::int64_t O) { SkipJpeg(O); }, false, JpegWithLongSegments(),
       {"T41:40, 641"}},
  };
  const std::string out = Dir / "out/";
  std::filesystem::create_directory(out);
  TNumberedTexts texts;
  TLabelLog form2;
  SetProgressViews(&form2, nullptr);
  for (const TCase& c : cases) {
    TImage img(800);
    std::vector<std::int64_t> at;
    for (std::int64_t s = 40; at.size() * 512 < c.File.size(); ++s)
      if (s != 43) at.push_back(s);
    img.PutSpread(at, c.File);
    img.Save(Image);
    Map.reset();
    Source.reset();
    Source = std::make_unique<TOpenSource>(Image);
    Map = std::make_unique<TMapScope>();
    MarkSector(43);
    form2.Label3.clear();
    c.Call(c.Saves ? out : "", 40 * 512);
    EXPECT_NE(SectorMarked(at.back()), 0u) << c.Name << ": the whole file was taken";
    EXPECT_EQ(form2.Label3, c.Labels) << c.Name;
  }
  SetProgressViews(nullptr, nullptr);
}

namespace {

// Files this process writes may not grow past Bytes (as on an output file system whose files end
// at 4 GiB): writes and cuts beyond fail instead of raising the signal. Lifted at the end.
struct TFileSizeLimit {
  rlimit Saved{};
  void (*SavedHandler)(int) = nullptr;
  explicit TFileSizeLimit(rlim_t Bytes) {
    getrlimit(RLIMIT_FSIZE, &Saved);
    SavedHandler = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{Bytes, Saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &Saved);
    std::signal(SIGXFSZ, SavedHandler);
  }
};

}  // namespace

// The zeros of a saved file are left as holes, and a file that cannot grow over them is asked
// about as a failed write is: Ignore keeps the part written, uncounted.
TEST_F(CarveSupport, ZerosAreSavedAsHolesAndAFileThatCannotGrowIsAskedAbout) {
  TBytes silence = MakeWav(600000, 6);
  std::fill(silence.begin() + 44, silence.end(), 0);
  TImage img(1300);
  img.Put(8, silence);
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  const std::string name = Dir / (LettersFor(8 * 512) + ".WAV");
  Map = std::make_unique<TMapScope>();
  CarveRiff(Dir / "", ".WAV", 8 * 512);
  EXPECT_EQ(ReadAll(name), silence);
  EXPECT_EQ(SavedCount, 1u);
  if (const std::string why = WriteHoledFile(Dir / "holes", 1 << 20, {}); !why.empty()) GTEST_SKIP() << why;
  EXPECT_LT(AllocatedBytes(name), static_cast<std::int64_t>(silence.size()) / 2);
  std::filesystem::remove(name);
  Map.reset();
  Map = std::make_unique<TMapScope>();
  ScriptedModal modal;
  modal.Answer(IDIGNORE);
  {
    TFileSizeLimit limit(4 * 65536);
    CarveRiff(Dir / "", ".WAV", 8 * 512);
  }
  EXPECT_EQ(modal.Count(), 1u);
  EXPECT_EQ(SavedCount, 0u);
  const TBytes part = ReadAll(name);
  EXPECT_EQ(part.size(), 4u * 65536);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), silence.begin()));
}

// A file system that refuses to grow a file by a cut (some FUSE ones, the FAT one among them)
// still takes the zeros written: the file is saved whole and counted, nothing asked.
TEST_F(CarveSupport, ZerosAreWrittenWhereTheFileCannotGrowOverThem) {
  TBytes wav = MakeWav(512 * 600 - 44, 7);
  std::fill(wav.begin() + 65536, wav.begin() + 4 * 65536, 0);
  TImage img(1300);
  img.Put(8, wav);
  img.Save(Image);
  Source = std::make_unique<TOpenSource>(Image);
  Map = std::make_unique<TMapScope>();
  const std::string out = Dir / "out";
  std::filesystem::create_directory(out);
  ScriptedModal modal;
  TestHooks::SetFailingCalls(out + "/", TestHooks::FailCut);
  CarveRiff(out + "/", ".WAV", 8 * 512);
  TestHooks::ClearFailingCalls();
  EXPECT_EQ(modal.Count(), 0u);
  EXPECT_EQ(SavedCount, 1u);
  EXPECT_EQ(ReadAll(out + "/" + LettersFor(8 * 512) + ".WAV"), wav);
}
