// CarveIsoMedia over images with real box trees.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "engine/Classifier.h"
#include "engine/RecoveryRun.h"
#include "support/CarveFixture.h"
#include "support/MediaFiles.h"
#include "support/ScriptedModal.h"

#include <algorithm>
#include <cctype>

using namespace kit;

namespace {

constexpr std::uint32_t AllIso = tsMP4 | ts3GP | tsMOV;

struct IsoCarve : CarveFixture {
  IsoCarve() : CarveFixture(600) {}
  std::uint32_t SavedSelection = TypeSelection;

  void Open(std::uint32_t SectorsPerCluster = 1) {
    CarveFixture::Open(SectorsPerCluster);
    TypeSelection = AllIso;
  }
  void TearDown() override {
    TypeSelection = SavedSelection;
    CarveFixture::TearDown();
  }
};

}  // namespace

TEST_F(IsoCarve, TheBrandPicksTheExtensionAndTypeSelectionTheMode) {
  struct TCase {
    const char* Brand;
    TSectorKind Kind;
    const char* Extension;
    std::uint32_t Bit;
  };
  const TCase cases[] = {
      {"mp42", skMP4, ".MP4", tsMP4}, {"mp41", skMP4, ".MP4", tsMP4}, {"3gp5", sk3GP, ".3GP", ts3GP},
      {"qt  ", skMOV, ".MOV", tsMOV}, {"isom", skMOV, ".MOV", tsMOV}, {"M4V ", skMOV, ".MOV", tsMOV},
      {"3g2a", skMOV, ".MOV", tsMOV}, {"MP42", skMOV, ".MOV", tsMOV},
  };
  std::int64_t at = 10;
  std::vector<std::pair<std::int64_t, TBytes>> files;
  for (const TCase& c : cases) {
    files.emplace_back(at, MakeIsoMedia(c.Brand, 900, 9000 + static_cast<std::uint32_t>(at), false, 300));
    Img.Put(at, files.back().second);
    at += SectorsOf(files.back().second.size()) + 5;
  }
  Open();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    const auto& [start, file] = files[i];
    SCOPED_TRACE(c.Brand);
    EXPECT_EQ(IdentifySector(file.data(), IdentifyBytes), c.Kind);
    for (const bool selected : {true, false}) {
      Remap();
      TypeSelection = selected ? c.Bit : AllIso & ~c.Bit;
      CarveIsoMedia(Folder, start * 512);
      EXPECT_EQ(MarkedSectors(), Span(start, SectorsOf(file.size())));
      EXPECT_EQ(SavedCount, selected ? 1u : 0u);
      EXPECT_EQ(Outputs(), selected ? 1u : 0u);
      if (selected) {
        EXPECT_EQ(ReadAll(Output(start, c.Extension)), file);
        std::filesystem::remove(Output(start, c.Extension));
      }
    }
  }
  EXPECT_EQ(Outputs(), 0u);
}

TEST_F(IsoCarve, WorkedExampleEndsAtTheZeroSizeInBothModes) {
  // ftyp 24, moov 1,000, mdat 100,000, then zero bytes to the end of the sector.
  TBytes file = MakeIsoMedia("mp42", 1000, 100000 - 8);
  ASSERT_EQ(file.size(), 101024u);
  TBytes padded = file;
  padded.resize(static_cast<std::size_t>(SectorsOf(file.size())) * 512, 0);
  Img.Put(100, padded);
  Open();
  CarveIsoMedia(Folder, 100 * 512);
  EXPECT_EQ(ReadAll(Output(100, ".MP4")), file);
  EXPECT_EQ(MarkedSectors(), Span(100, 198));
  Remap();
  TypeSelection = 0;
  // The body of the mdat box is claimed unread: only its ends are read.
  TestHooks::AddUnreadableRange(Image, 228 * 512, 296 * 512);
  EmptyReadWindow();
  CarveIsoMedia(Folder, 100 * 512);
  EXPECT_EQ(MarkedSectors(), Span(100, 198));
  EXPECT_EQ(SavedCount, 0u);
}

TEST_F(IsoCarve, TheSectorLoadedOnlyForTheNextHeaderIsGivenBack) {
  // The mdat box ends 4 bytes before a sector boundary: the next header needs the next sector.
  TBytes file;
  PutFtyp(file, "mp42");
  PutMoov(file, 600);
  PutMdat(file, static_cast<std::uint32_t>(10 * 512 - 4 - file.size() - 8));
  ASSERT_EQ(file.size() % 512, 508u);
  Img.Put(40, file);
  for (const std::uint32_t spc : {1u, 4u}) {
    for (const bool save : {true, false}) {
      SCOPED_TRACE(testing::Message() << spc << (save ? " save" : " claim-only"));
      Map.reset();
      Source.reset();
      Open(spc);
      TypeSelection = save ? tsMP4 : 0;
      CarveIsoMedia(Folder, 40 * 512);
      // 10 sectors are the file's; the 11th (sector 50) is free again unless it lies in the
      // file's last cluster (48 to 51), which the cluster completion marks.
      EXPECT_EQ(MarkedSectors(), Span(40, spc == 1 ? 10 : 12));
      if (save) {
        EXPECT_EQ(ReadAll(Output(40, ".MP4")), file);
      }
    }
  }
}

TEST_F(IsoCarve, InterleavedFileContinuesOnTheNextFreeSectorsInBothModes) {
  const TBytes file = MakeIsoMedia("3gp6", 3000, 90000, true, 700);
  const std::vector<std::int64_t> taken = {12, 13, 60, 61, 62, 150};
  const auto at = Span(10, SectorsOf(file.size()), taken);
  Img.PutSpread(at, file);
  Open();
  auto withTaken = at;
  withTaken.insert(withTaken.end(), taken.begin(), taken.end());
  std::sort(withTaken.begin(), withTaken.end());
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "claim-only");
    Remap();
    for (std::int64_t s : taken) MarkSector(s);
    TypeSelection = save ? ts3GP : 0;
    CarveIsoMedia(Folder, 10 * 512);
    EXPECT_EQ(MarkedSectors(), withTaken);
  }
  EXPECT_EQ(ReadAll(Output(10, ".3GP")), file);
}

TEST_F(IsoCarve, RangeEndOrAShortReadInsideABoxGivesTheFileBack) {
  const TBytes file = MakeIsoMedia("mp42", 2000, 150000);
  Img.Put(10, file);
  Open();
  const std::int64_t last = 10 + SectorsOf(file.size()) - 1;
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "claim-only");
    TypeSelection = save ? tsMP4 : 0;
    Remap();
    RangeEnd = last - 1;
    CarveIsoMedia(Folder, 10 * 512);
    EXPECT_EQ(MarkedCount(), 0);
    // The box's last sector, which both modes read.
    RangeEnd = Geometry.LastSector;
    TestHooks::AddUnreadableRange(Image, last * 512, last * 512 + 512);
    EmptyReadWindow();
    CarveIsoMedia(Folder, 10 * 512);
    EXPECT_EQ(MarkedCount(), 0);
    TestHooks::ClearUnreadableRanges();
  }
  EXPECT_EQ(Outputs(), 0u);
  // RangeEnd on the start sector: the first box beyond the ftyp cannot be loaded.
  Remap();
  TypeSelection = tsMP4;
  RangeEnd = 10;
  CarveIsoMedia(Folder, 10 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  EXPECT_EQ(Outputs(), 0u);
}

// A real file whose last box ends on the last sector of the range (a free box pads it): every
// box was walked whole, so the failed load of the next header at RangeEnd ends the file there.
TEST_F(IsoCarve, LastBoxEndingAtRangeEndKeepsTheFile) {
  struct TCase {
    const char* Name;
    std::int64_t Short;  // bytes of the last sector after the file's end
    bool LastOfImage;    // else the range ends at the file's end, with sectors after it
  };
  for (const TCase& c : {TCase{"last file of the image", 0, true}, TCase{"range ended at the file", 0, false},
                         TCase{"next header straddling RangeEnd", 4, true}}) {
    SCOPED_TRACE(c.Name);
    TBytes file = MediaFixture("clip.mp4");
    ASSERT_EQ(IdentifySector(file.data(), IdentifyBytes), skMP4);
    std::uint32_t pad = static_cast<std::uint32_t>(512 - file.size() % 512 - c.Short);
    if (pad < 8) pad += 512;
    PutBox(file, "free", pad);
    const std::int64_t sectors = SectorsOf(file);
    const std::int64_t first = c.LastOfImage ? Img.Sectors() - sectors : 100;
    TImage img(Img.Sectors(), 512, 3);
    img.Put(first, file);
    CarveFixture::Open(img);
    for (const std::uint32_t selection : {tsMP4, 0u}) {
      SCOPED_TRACE(selection ? "save" : "claim-only");
      Remap();
      TypeSelection = selection;
      RangeEnd = first + sectors - 1;
      CarveIsoMedia(Folder, first * 512);
      EXPECT_EQ(MarkedSectors(), Span(first, sectors));
      EXPECT_EQ(SavedCount, selection ? 1u : 0u);
    }
    EXPECT_EQ(ReadAll(Output(first, ".MP4")), file);
    std::filesystem::remove(Output(first, ".MP4"));
  }
}

TEST_F(IsoCarve, FailedCreateGivesTheStartSectorBackAFailedWriteKeepsThePart) {
  const TBytes file = MakeIsoMedia("qt  ", 1000, 40000);
  Img.Put(10, file);
  Open();
  ScriptedModal modal;
  modal.Answer(IDIGNORE);
  modal.Answer(IDIGNORE);
  CarveIsoMedia(Folder + "missing/", 10 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  TestHooks::SetWriteLimit(Folder, 8192);
  CarveIsoMedia(Folder, 10 * 512);
  EXPECT_EQ(modal.Count(), 2u);
  EXPECT_GT(MarkedCount(), 0);
  EXPECT_EQ(Outputs(), 1u);
  EXPECT_EQ(SavedCount, 0u);
}

namespace {

// Layouts of the walk: each is carved in save mode and in claim-only mode, which must agree on
// the claims; a kept file is saved as its first Length bytes.
struct TIsoCase {
  const char* Name;
  TBytes (*Make)();
  bool Kept;
  std::size_t Length;  // 0: the whole file
};

void PrintTo(const TIsoCase& C, std::ostream* Os) { *Os << C.Name; }

TBytes Ftyp(std::uint32_t Extra = 0) {
  TBytes b;
  PutFtyp(b, "mp42", Extra);
  return b;
}

const TIsoCase IsoCases[] = {
    {"ftyp of 255 bytes", [] {
       TBytes b = Ftyp(255 - 24);
       PutMoov(b, 700);
       return b;
     },
     true, 0},
    {"ftyp of 256 bytes", [] {
       TBytes b = Ftyp(256 - 24);
       PutMoov(b, 700);
       return b;
     },
     false, 0},
    {"ftyp smaller than a box header", [] {
       TBytes b = Ftyp();
       PatchBE32(b, 0, 4);
       return b;
     },
     false, 0},
    {"ftyp of size 0", [] {
       TBytes b = Ftyp();
       PatchBE32(b, 0, 0);
       return b;
     },
     false, 0},
    {"no ftyp type", [] {
       TBytes b = Ftyp();
       b[4] = 'F';
       PutMoov(b, 700);
       return b;
     },
     false, 0},
    {"every accepted type", [] {
       TBytes b = Ftyp();
       for (const char* t : {"wide", "free", "uuid", "isom", "moov"}) PutBox(b, t, 100);
       PutMdat(b, 3000);
       return b;
     },
     true, 0},
    {"upper-case MOOV ends the file before it", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutBox(b, "MOOV", 700);
       return b;
     },
     true, 24 + 700},
    {"size 0 ends the file before the box", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutBE32(b, 0);
       PutTag(b, "mdat");
       PutNoise(b, 3000, 5);
       return b;
     },
     true, 24 + 700},
    {"box smaller than its header ends the file", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutBE32(b, 4);
       PutTag(b, "free");
       PutNoise(b, 3000, 5);
       return b;
     },
     true, 24 + 700},
    {"64-bit mdat size", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutMdat(b, 60000, true);
       PutBox(b, "free", 64);
       return b;
     },
     true, 0},
    {"64-bit size smaller than its header", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutBE32(b, 1);
       PutTag(b, "mdat");
       PutBE64(b, 15);
       PutNoise(b, 3000, 6);
       return b;
     },
     true, 24 + 700},
    {"64-bit size past any source", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutBE32(b, 1);
       PutTag(b, "mdat");
       PutBE64(b, ~0ull);
       PutNoise(b, 3000, 7);
       return b;
     },
     false, 0},
    {"32-bit size past RangeEnd", [] {
       TBytes b = Ftyp();
       PutMoov(b, 700);
       PutBE32(b, 0xFFFFFFFFu);
       PutTag(b, "mdat");
       PutNoise(b, 3000, 8);
       return b;
     },
     false, 0},
    // The moov box ends 4 bytes before a sector boundary, so the next header's load holds a
    // sector beyond the free box after it: that sector must not be skipped unread.
    {"held bytes reaching past the next box", [] {
       TBytes b = Ftyp();
       PutMoov(b, 1020 - 24);
       PutBox(b, "free", 1024);
       PutMdat(b, 5000);
       return b;
     },
     true, 0},
    {"many boxes through the memory window", [] {
       TBytes b = Ftyp();
       PutMoov(b, 900);
       for (std::uint32_t i = 0; i < 200; ++i) PutBox(b, "free", 200 + i, 0x77);
       PutMdat(b, 70000);
       return b;
     },
     true, 0},
};

struct IsoWalk : IsoCarve, ::testing::WithParamInterface<TIsoCase> {};

}  // namespace

TEST_P(IsoWalk, SaveAndClaimOnlyAgree) {
  const TIsoCase& c = GetParam();
  const TBytes file = c.Make();
  const std::size_t length = c.Length ? c.Length : file.size();
  Img.Put(20, file);
  Open();
  RangeEnd = 20 + SectorsOf(file.size()) + 50;
  ASSERT_LT(RangeEnd, 600);
  CarveIsoMedia(Folder, 20 * 512);
  const auto saved = MarkedSectors();
  EXPECT_EQ(saved, c.Kept ? Span(20, SectorsOf(length)) : std::vector<std::int64_t>{});
  EXPECT_EQ(std::filesystem::exists(Output(20, ".MP4")), c.Kept);
  if (c.Kept) {
    EXPECT_EQ(ReadAll(Output(20, ".MP4")), Head(file, length));
  }
  Remap();
  TypeSelection = 0;
  CarveIsoMedia(Folder, 20 * 512);
  EXPECT_EQ(MarkedSectors(), saved);
}

INSTANTIATE_TEST_SUITE_P(Layouts, IsoWalk, ::testing::ValuesIn(IsoCases), [](const auto& Info) {
  std::string name = Info.param.Name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The run's rows for these kinds: ISO media with the folder whatever the selection; ASF and WMV
// saved when selected, claimed only otherwise.
TEST_F(IsoCarve, TheRunDispatchesTheseKindsToTheirCarvers) {
  const TBytes mp4 = MakeIsoMedia("mp42", 900, 5000);
  const TBytes mov = MakeIsoMedia("qt  ", 900, 5000);
  const TAsfFile asf = MakeAsf();
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Index = false});
  Img.Put(10, mp4);
  Img.Put(100, mov);
  Img.Put(200, asf.Bytes);
  Img.Put(300, wmv.Bytes);
  Open();
  TypeSelection = tsMP4 | tsASF;
  DispatchEntry(0, skMP4, 10, Folder);
  DispatchEntry(0, skMOV, 100, Folder);
  DispatchEntry(0, skASF, 200, Folder);
  DispatchEntry(0, skWMV, 300, Folder);
  EXPECT_EQ(ReadAll(Output(10, ".MP4")), mp4);
  EXPECT_EQ(ReadAll(Output(200, ".ASF")), asf.Bytes);
  EXPECT_EQ(Outputs(), 2u);
  EXPECT_EQ(SavedCount, 2u);
  EXPECT_EQ(MarkedCount(), SectorsOf(mp4.size()) + SectorsOf(mov.size()) + SectorsOf(asf.Bytes.size()) +
                               SectorsOf(wmv.Bytes.size()));
}
