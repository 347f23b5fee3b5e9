// CarveAsf and CarveWmv over images with real ASF files.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "engine/Classifier.h"
#include "source/ByteFields.h"
#include "support/CarveFixture.h"
#include "support/MediaFiles.h"
#include "support/ScriptedModal.h"

#include <algorithm>
#include <cctype>

using namespace kit;

namespace {

constexpr std::int64_t Gib20 = 21474836480;

struct AsfCarve : CarveFixture {
  AsfCarve() : CarveFixture(600) {}
};

// A header object of Size bytes (its own fields, then filler), as the WMV walk sees it.
void PutHeaderObject(TBytes& B, std::uint64_t Size) { PutAsfObject(B, AsfHeaderGuid, Size, AsfHeaderGuid[0]); }

}  // namespace

TEST_F(AsfCarve, BuiltFilesAreTheKindsTheRunDispatches) {
  const TAsfFile asf = MakeAsf();
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false});
  EXPECT_EQ(IdentifySector(asf.Bytes.data(), IdentifyBytes), skASF);
  EXPECT_EQ(IdentifySector(wmv.Bytes.data(), IdentifyBytes), skWMV);
}

TEST_F(AsfCarve, AsfAndWmvAreRecoveredByteForByte) {
  const TAsfFile asf = MakeAsf({.Packets = 30, .PacketBytes = 777, .Seed = 2});
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = 40, .PacketBytes = 600, .Seed = 3});
  ASSERT_NE(asf.Bytes.size() % 512, 0u);
  Img.Put(10, asf.Bytes);
  Img.Put(200, wmv.Bytes);
  Open(4);
  CarveAsf(Folder, ".ASF", 10 * 512);
  CarveWmv(Folder, ".WMV", 200 * 512);
  EXPECT_EQ(ReadAll(Output(10, ".ASF")), asf.Bytes);
  // The WMV walk ends after the data object; the index object is not part of the output.
  EXPECT_EQ(ReadAll(Output(200, ".WMV")), Head(wmv.Bytes, wmv.DataEnd));
  EXPECT_EQ(SavedCount, 2u);
  auto toCluster = [](std::int64_t First, std::int64_t N) { return (First + N + 3) / 4 * 4 - First; };
  EXPECT_EQ(MarkedCount(), toCluster(10, SectorsOf(asf.Bytes.size())) + toCluster(200, SectorsOf(wmv.DataEnd)));
}

TEST_F(AsfCarve, WmvLeavesTheSectorsOfTheIndexObjectFree) {
  // The data object ends 4 bytes into a sector; the index runs on into the next one.
  TAsfFile wmv;
  for (std::uint32_t packets = 10; packets < 200; ++packets) {
    wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = packets, .PacketBytes = 500});
    if (wmv.DataEnd % 512 == 4) break;
  }
  ASSERT_EQ(wmv.DataEnd % 512, 4u);
  Img.Put(30, wmv.Bytes);
  Open();
  CarveWmv(Folder, ".WMV", 30 * 512);
  EXPECT_EQ(ReadAll(Output(30, ".WMV")), Head(wmv.Bytes, wmv.DataEnd));
  EXPECT_EQ(MarkedSectors(), Span(30, SectorsOf(wmv.DataEnd)));
}

TEST_F(AsfCarve, InterleavedFilesContinueOnTheNextFreeSectorsInBothModes) {
  const TAsfFile asf = MakeAsf({.Packets = 12, .PacketBytes = 500, .Seed = 4});
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = 120, .PacketBytes = 512, .Seed = 5});
  const std::vector<std::int64_t> taken = {13, 14, 100, 130, 131, 170};
  const auto asfAt = Span(10, SectorsOf(asf.Bytes.size()), taken);
  const auto wmvAt = Span(90, SectorsOf(wmv.Bytes.size()), taken);
  Img.PutSpread(asfAt, asf.Bytes);
  Img.PutSpread(wmvAt, wmv.Bytes);
  Open();
  auto withTaken = [&](std::vector<std::int64_t> S) {
    S.insert(S.end(), taken.begin(), taken.end());
    std::sort(S.begin(), S.end());
    return S;
  };
  const auto wmvClaims = Span(90, SectorsOf(wmv.DataEnd), taken);
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "claim-only");
    Remap();
    for (std::int64_t s : taken) MarkSector(s);
    CarveAsf(save ? Folder : "", save ? ".ASF" : "", 10 * 512);
    EXPECT_EQ(MarkedSectors(), withTaken(asfAt));
    CarveWmv(save ? Folder : "", save ? ".WMV" : "", 90 * 512);
    auto all = asfAt;
    all.insert(all.end(), wmvClaims.begin(), wmvClaims.end());
    EXPECT_EQ(MarkedSectors(), withTaken(all));
  }
  EXPECT_EQ(ReadAll(Output(10, ".ASF")), asf.Bytes);
  EXPECT_EQ(ReadAll(Output(90, ".WMV")), Head(wmv.Bytes, wmv.DataEnd));
  EXPECT_EQ(SavedCount, 0u);  // the claim-only round came last on a fresh map
  EXPECT_EQ(Outputs(), 2u);
}

TEST_F(AsfCarve, ClaimOnlyReadsNoBodyBytes) {
  // 200 packets of 512 bytes: the data object's body is far beyond the memory window.
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = 200, .PacketBytes = 512, .Seed = 7});
  const TAsfFile asf = MakeAsf({.Packets = 200, .PacketBytes = 512, .Seed = 6});
  Img.Put(10, wmv.Bytes);
  Img.Put(300, asf.Bytes);
  Open();
  // Unreadable: the WMV's body between the window of its first sector and its last sector, and
  // everything after the window of the ASF's first sector.
  const std::int64_t wmvLast = 10 + SectorsOf(wmv.DataEnd) - 1;
  TestHooks::AddUnreadableRange(Image, 138 * 512, wmvLast * 512);
  TestHooks::AddUnreadableRange(Image, 428 * 512, 600 * 512);
  EmptyReadWindow();
  CarveWmv("", "", 10 * 512);
  CarveAsf("", "", 300 * 512);
  auto expected = Span(10, SectorsOf(wmv.DataEnd));
  const auto asfClaims = Span(300, SectorsOf(asf.Bytes.size()));
  expected.insert(expected.end(), asfClaims.begin(), asfClaims.end());
  EXPECT_EQ(MarkedSectors(), expected);
  EXPECT_EQ(Outputs(), 0u);
  EXPECT_EQ(SavedCount, 0u);
  // Save mode needs those bytes: both files are given back whole.
  Remap();
  CarveWmv(Folder, ".WMV", 10 * 512);
  CarveAsf(Folder, ".ASF", 300 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  EXPECT_EQ(Outputs(), 0u);
  EXPECT_EQ(SavedCount, 0u);
}

TEST_F(AsfCarve, RangeEndKeepsAnAsfShorterAndGivesAWmvBack) {
  const TAsfFile asf = MakeAsf({.Packets = 20, .PacketBytes = 512, .Seed = 8});
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = 20, .PacketBytes = 512, .Seed = 9});
  Img.Put(100, asf.Bytes);
  Img.Put(200, wmv.Bytes);
  Open();
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "claim-only");
    Remap();
    RangeEnd = 105;
    CarveAsf(save ? Folder : "", save ? ".ASF" : "", 100 * 512);
    EXPECT_EQ(MarkedSectors(), Span(100, 6));
    RangeEnd = 210;
    CarveWmv(save ? Folder : "", save ? ".WMV" : "", 200 * 512);
    EXPECT_EQ(MarkedSectors(), Span(100, 6));
  }
  EXPECT_EQ(ReadAll(Output(100, ".ASF")), Head(asf.Bytes, 6 * 512));
  EXPECT_FALSE(std::filesystem::exists(Output(200, ".WMV")));
  // RangeEnd on the start sector: a one-sector ASF.
  std::filesystem::remove(Output(100, ".ASF"));
  Remap();
  RangeEnd = 100;
  CarveAsf(Folder, ".ASF", 100 * 512);
  EXPECT_EQ(ReadAll(Output(100, ".ASF")), Head(asf.Bytes, 512));
  EXPECT_EQ(SavedCount, 1u);
}

TEST_F(AsfCarve, ShortReadsAfterTheStartSectorGiveTheFileBack) {
  const TAsfFile asf = MakeAsf({.Packets = 200, .PacketBytes = 512, .Seed = 10});
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = 200, .PacketBytes = 512, .Seed = 11});
  Img.Put(10, asf.Bytes);
  Img.Put(300, wmv.Bytes);
  Open();
  TestHooks::AddUnreadableRange(Image, 150 * 512, 151 * 512);
  // The last sector of the WMV's data object: read in both modes.
  const std::int64_t wmvLast = 300 + SectorsOf(wmv.DataEnd) - 1;
  TestHooks::AddUnreadableRange(Image, wmvLast * 512, wmvLast * 512 + 512);
  EmptyReadWindow();
  CarveAsf(Folder, ".ASF", 10 * 512);
  CarveWmv(Folder, ".WMV", 300 * 512);
  CarveWmv("", "", 300 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  EXPECT_EQ(Outputs(), 0u);
  // Claim-only ASF never reads past its first sector.
  CarveAsf("", "", 10 * 512);
  EXPECT_EQ(MarkedSectors(), Span(10, SectorsOf(asf.Bytes.size())));
}

TEST_F(AsfCarve, AsfFileSizeRules) {
  struct TCase {
    const char* Name;
    std::uint64_t FileSize;
    bool Kept;
    std::int64_t Sectors;   // claimed when kept
    std::int64_t FileBytes;  // output size when kept
  };
  const TCase cases[] = {
      {"zero gives the file back", 0, false, 0, 0},
      {"inside the first sector", 300, true, 1, 300},
      {"not a sector multiple", 5000, true, 10, 5000},
      {"20 GiB runs to RangeEnd", static_cast<std::uint64_t>(Gib20), true, 500, 500 * 512},
      {"one byte more", static_cast<std::uint64_t>(Gib20) + 1, false, 0, 0},
      {"top bit set", 0x8000000000000000ull, false, 0, 0},
  };
  TAsfFile asf = MakeAsf({.Packets = 40, .PacketBytes = 512});
  Img.Put(100, asf.Bytes);
  Open();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Patch64(asf.Bytes, 70, c.FileSize);
    Img.Put(100, asf.Bytes);
    Img.Save(Image);
    Crc = FileCrc(Image);
    Remap();
    CarveAsf(Folder, ".ASF", 100 * 512);
    EXPECT_EQ(MarkedSectors(), c.Kept ? Span(100, c.Sectors) : std::vector<std::int64_t>{});
    EXPECT_EQ(SavedCount, c.Kept ? 1u : 0u);
    if (c.Kept) {
      const auto from = Img.Bytes.begin() + 100 * 512;
      EXPECT_EQ(ReadAll(Output(100, ".ASF")), TBytes(from, from + c.FileBytes));
    }
    EXPECT_EQ(std::filesystem::exists(Output(100, ".ASF")), c.Kept);
    std::filesystem::remove(Output(100, ".ASF"));
  }
}

// Real files written to a pipe: the ASF states File Size 0; the same stream with its File
// Properties Object second is a WMV whose Data Object holds its own head and no packet. In
// either mode neither is a file, and their start sectors stay free for a later carve.
TEST_F(AsfCarve, StreamedFilesAreGivenBack) {
  const TBytes asf = MediaFixture("streamed.asf");
  ASSERT_GT(asf.size(), 512u);
  ASSERT_EQ(IdentifySector(asf.data(), IdentifyBytes), skASF);
  ASSERT_EQ(GetLE64(asf.data() + 70), 0u);
  const TBytes wmv = MediaFixture("streamed-reordered.asf");
  ASSERT_EQ(IdentifySector(wmv.data(), IdentifyBytes), skWMV);
  const std::uint64_t headerSize = GetLE64(wmv.data() + 16);
  ASSERT_LE(headerSize + 24, wmv.size());
  ASSERT_TRUE(AsfGuidIs(wmv.data() + headerSize, AsfDataGuid));
  ASSERT_EQ(GetLE64(wmv.data() + headerSize + 16), 50u);
  Img.Put(40, asf);
  Img.Put(80, wmv);
  Open(4);
  CarveAsf(Folder, ".ASF", 40 * 512);
  CarveWmv(Folder, ".WMV", 80 * 512);
  EXPECT_EQ(SavedCount, 0u);
  EXPECT_EQ(Outputs(), 0u);
  EXPECT_EQ(MarkedCount(), 0);
  CarveAsf("", "", 40 * 512);
  CarveWmv("", "", 80 * 512);
  EXPECT_EQ(MarkedCount(), 0);
}

TEST_F(AsfCarve, GuidsAreComparedOverAllTheirBytes) {
  // The file properties GUID with one of its zero bytes changed, and the header GUID likewise.
  TAsfFile asf = MakeAsf();
  asf.Bytes[30 + 10] = 0x01;
  TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false});
  wmv.Bytes[12] = 0x01;
  Img.Put(10, asf.Bytes);
  Img.Put(100, wmv.Bytes);
  Open();
  CarveAsf(Folder, ".ASF", 10 * 512);
  CarveWmv(Folder, ".WMV", 100 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  EXPECT_EQ(Outputs(), 0u);
}

namespace {

// Layouts of the WMV walk: each is carved in save mode and in claim-only mode, which must agree.
struct TWmvCase {
  const char* Name;
  TBytes (*Make)();
  bool Kept;
  std::size_t Length;  // file length when kept
};

TBytes DataObject(TBytes B, std::uint64_t Size = 3000) {
  PutAsfObject(B, AsfDataGuid, Size, AsfDataGuid[0]);
  return B;
}

const TWmvCase WmvCases[] = {
    {"object of 25 bytes passes",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutAsfObject(b, AsfSecondFamily, 25, 0x40);
       return DataObject(b);
     },
     true, 600 + 25 + 3000},
    {"object of 24 bytes",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutAsfObject(b, AsfSecondFamily, 24, 0x40);
       return DataObject(b);
     },
     false, 0},
    {"object of neither family",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutAsfObject(b, AsfSimpleIndexGuid, 100, AsfSimpleIndexGuid[0]);
       return DataObject(b);
     },
     false, 0},
    // First byte 0x36 outside the first family: not the data object, the walk goes on.
    {"second-family object with first byte 0x36",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutAsfObject(b, AsfSecondFamily, 700, AsfDataGuid[0]);
       return DataObject(b);
     },
     true, 600 + 700 + 3000},
    {"family GUID with a zero byte changed",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutAsfObject(b, AsfFirstFamily, 100, 0x33);
       b[600 + 12] = 0x01;
       return DataObject(b);
     },
     false, 0},
    {"header object of 24 bytes",
     [] {
       TBytes b;
       PutGuid(b, AsfHeaderGuid);
       Put64(b, 24);
       return DataObject(b);
     },
     false, 0},
    {"data object over 20 GiB",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutGuid(b, AsfDataGuid);
       Put64(b, static_cast<std::uint64_t>(Gib20) + 1);
       return b;
     },
     false, 0},
    {"data object past RangeEnd",
     [] {
       TBytes b;
       PutHeaderObject(b, 600);
       PutGuid(b, AsfDataGuid);
       Put64(b, 1000 * 512);
       return b;
     },
     false, 0},
    // After a header object ending 20 bytes before a sector boundary, the next header's load
    // holds a sector beyond the object that follows: that sector must not be skipped unread.
    {"held bytes reaching past the next object",
     [] {
       TBytes b;
       PutHeaderObject(b, 1004);
       PutAsfObject(b, AsfSecondFamily, 1024, 0x41);
       return DataObject(b, 5000);
     },
     true, 1004 + 1024 + 5000},
    // 61 objects of a sector: the memory window brings the parse position back to 0, and the
    // object after it must still be tested.
    {"foreign object after the memory window",
     [] {
       TBytes b;
       PutHeaderObject(b, 512);
       for (int i = 0; i < 60; ++i) PutAsfObject(b, AsfSecondFamily, 512, 0x42);
       PutAsfObject(b, AsfSimpleIndexGuid, 512, AsfSimpleIndexGuid[0]);
       return DataObject(b);
     },
     false, 0},
    {"many objects through the memory window",
     [] {
       TBytes b;
       PutHeaderObject(b, 512);
       for (int i = 0; i < 150; ++i) PutAsfObject(b, AsfSecondFamily, 300 + i, 0x42);
       return DataObject(b, 40000);
     },
     true, 0 /* computed */},
};

void PrintTo(const TWmvCase& C, std::ostream* Os) { *Os << C.Name; }

struct WmvWalk : AsfCarve, ::testing::WithParamInterface<TWmvCase> {};

}  // namespace

TEST_P(WmvWalk, SaveAndClaimOnlyAgree) {
  const TWmvCase& c = GetParam();
  const TBytes file = c.Make();
  std::size_t length = c.Length;
  if (c.Kept && length == 0) {
    // The walk's end: after the data object, the last object.
    length = file.size();
  }
  Img.Put(20, file);
  Open();
  RangeEnd = 20 + SectorsOf(file.size()) + 50;
  ASSERT_LT(RangeEnd, 600);
  CarveWmv(Folder, ".WMV", 20 * 512);
  const auto saved = MarkedSectors();
  EXPECT_EQ(saved, c.Kept ? Span(20, SectorsOf(length)) : std::vector<std::int64_t>{});
  EXPECT_EQ(std::filesystem::exists(Output(20, ".WMV")), c.Kept);
  if (c.Kept) {
    EXPECT_EQ(ReadAll(Output(20, ".WMV")), Head(file, length));
  }
  Remap();
  CarveWmv("", "", 20 * 512);
  EXPECT_EQ(MarkedSectors(), saved);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WmvWalk, ::testing::ValuesIn(WmvCases), [](const auto& Info) {
  std::string name = Info.param.Name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST_F(AsfCarve, FailedCreateOrWriteIsAskedAboutAndGivenUp) {
  const TAsfFile asf = MakeAsf({.Packets = 20, .PacketBytes = 512});
  const TAsfFile wmv = MakeAsf({.FilePropertiesFirst = false, .Packets = 20, .PacketBytes = 512});
  Img.Put(10, asf.Bytes);
  Img.Put(100, wmv.Bytes);
  Open();
  TNumberedTexts texts;
  ScriptedModal modal;
  for (int i = 0; i < 4; ++i) modal.Answer(IDIGNORE);
  CarveAsf(Folder + "missing/", ".ASF", 10 * 512);
  CarveWmv(Folder + "missing/", ".WMV", 100 * 512);
  EXPECT_EQ(modal.Count(), 2u);
  EXPECT_EQ(modal.Last()->Text, "T28:" + Folder + "missing/" + LettersFor(100 * 512) + ".WMV");
  EXPECT_EQ(MarkedCount(), 0);
  // A full output disk: each file stays as far as it was written, uncounted, its sectors claimed.
  TestHooks::SetWriteLimit(Folder, 4096);
  CarveAsf(Folder, ".ASF", 10 * 512);
  CarveWmv(Folder, ".WMV", 100 * 512);
  EXPECT_EQ(modal.Count(), 4u);
  EXPECT_EQ(modal.Last()->Text, "T28:" + Output(100, ".WMV"));
  EXPECT_EQ(Outputs(), 2u);
  EXPECT_GT(MarkedCount(), 0);
  EXPECT_EQ(SavedCount, 0u);
}
