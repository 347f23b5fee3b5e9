// CarveVob and CarveMpg over program streams built with real pack headers, system headers and
// PES packets.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "engine/Classifier.h"
#include "source/ByteFields.h"
#include "support/ScriptedModal.h"
#include "support/StreamKit.h"

using namespace kit;

namespace {

using MpegCarve = StreamCarve;

void Carve(bool Mpeg2, const std::string& Folder, std::int64_t Sector) {
  if (Mpeg2)
    CarveVob(Folder, Folder.empty() ? "" : ".VOB", Sector * 512);
  else
    CarveMpg(Folder, Folder.empty() ? "" : ".MPG", Sector * 512);
}

std::vector<TPackPlan> Packs2048(std::initializer_list<std::int64_t> Scrs) {
  std::vector<TPackPlan> p;
  for (std::int64_t s : Scrs) p.push_back({s, 2048});
  return p;
}

}  // namespace

TEST_F(MpegCarve, BuiltStreamsClassifyAsTheirKinds) {
  const TBytes vob = MakeVob(2, 0);
  const TBytes vobPack = MakeVob(2, 319999);
  const TBytes mpg = MakeProgramStream(false, Packs2048({0}));
  const TBytes mpgPack = MakeProgramStream(false, Packs2048({5000000}));
  EXPECT_EQ(IdentifySector(vob.data(), 512), skMPEG2Start);
  EXPECT_EQ(IdentifySector(vobPack.data(), 512), skMPEG2Pack);
  EXPECT_EQ(IdentifySector(mpg.data(), 512), skMPEG1Start);
  EXPECT_EQ(IdentifySector(mpgPack.data(), 512), skMPEG1Pack);
  EXPECT_EQ(DecodeScrMpeg2(vobPack.data() + 2048), 319999 + 3600);
  EXPECT_EQ(DecodeScrMpeg1(mpgPack.data()), 5000000);
}

TEST_F(MpegCarve, VobAndMpgAreRecoveredByteForByte) {
  // DVD-style packs; video-CD-style packs of 2324 bytes ending with the end code.
  const TBytes vob = MakeVob(40, 0, 3600, 1);
  std::vector<TPackPlan> vcd;
  for (int i = 0; i < 30; ++i) vcd.push_back({i * 1200, 2324});
  const TBytes mpg = MakeProgramStream(false, vcd, true, 2);
  Img.Put(12, vob);
  Img.Put(400, mpg);
  Open(4);
  CarveVob(Folder, ".VOB", 12 * 512);
  CarveMpg(Folder, ".MPG", 400 * 512);
  EXPECT_EQ(ReadAll(Output(12, ".VOB")), vob);
  EXPECT_EQ(ReadAll(Output(400, ".MPG")), mpg);
  EXPECT_EQ(SavedCount, 2u);
  // Whole clusters; the sector loaded for the header after the VOB is given back.
  auto toCluster = [](std::int64_t First, std::int64_t N) { return (First + N + 3) / 4 * 4 - First; };
  EXPECT_EQ(MarkedCount(), toCluster(12, SectorsOf(vob.size())) + toCluster(400, SectorsOf(mpg.size())));
  EXPECT_EQ(SectorMarked(12 + SectorsOf(vob.size())), 0u);
}

TEST_F(MpegCarve, HeadersAcrossSectorsStuffingAndTheEndCode) {
  // The second pack header straddles a sector boundary; the third has 7 stuffing bytes (21 bytes).
  const TBytes vob = MakeProgramStream(true, {{0, 2041}, {3600, 2048, 7}, {7200, 2048}, {10800, 1000}});
  ASSERT_EQ(vob[2041 + 13], 0xFF);
  // The end code ends the stream after its four bytes, whatever follows it.
  TBytes mpg = MakeProgramStream(false, Packs2048({0, 1000}), true);
  TBytes after = mpg;
  after.insert(after.end(), {0x00, 0x10, 0x00, 0x00, 0x01, 0xE0});
  Img.Put(20, vob);
  Img.Put(100, after);
  Open();
  CarveVob(Folder, ".VOB", 20 * 512);
  CarveMpg(Folder, ".MPG", 100 * 512);
  EXPECT_EQ(ReadAll(Output(20, ".VOB")), vob);
  EXPECT_EQ(ReadAll(Output(100, ".MPG")), mpg);
  EXPECT_EQ(MarkedCount(), SectorsOf(vob.size()) + SectorsOf(mpg.size()));
}

TEST_F(MpegCarve, InterleavedStreamContinuesOnTheNextFreeSectors) {
  const TBytes vob = MakeVob(4, 0, 3600, 3);  // 16 sectors
  std::vector<std::int64_t> at;
  for (std::int64_t s = 30; at.size() < 16; ++s)
    if (s != 33 && s != 38 && s != 39) at.push_back(s);
  Img.PutSpread(at, vob);
  Open();
  for (std::int64_t s : {33, 38, 39}) MarkSector(s);
  CarveVob(Folder, ".VOB", 30 * 512);
  EXPECT_EQ(ReadAll(Output(30, ".VOB")), vob);
  EXPECT_EQ(MarkedCount(), 16 + 3);
  EXPECT_EQ(SectorMarked(at.back() + 1), 0u);
}

TEST_F(MpegCarve, ClockTestAtClusterStarts) {
  constexpr std::int64_t Bad = -1;  // a pack header whose middle marker bit is clear
  struct TCase {
    const char* What;
    bool Mpeg2;
    std::uint32_t Cluster;  // sectors per cluster
    std::vector<std::int64_t> Scrs;
    std::size_t Kept;  // packs in the file; 0: rolled back
  } cases[] = {
      {"VOB step at the bound", true, 4, {0, 320000, 640000}, 3},
      {"VOB step past the bound", true, 4, {0, 320000, 640001}, 2},
      {"VOB equal clock", true, 4, {100, 100}, 1},
      {"VOB clock backwards", true, 4, {1000, 500}, 1},
      {"VOB lower inside a cluster", true, 8, {5000, 1000, 9000, 12000}, 4},
      {"VOB first pack below the bound", true, 4, {319999}, 1},
      {"VOB first pack at the bound", true, 4, {320000, 321000}, 0},
      {"VOB first pack without clock", true, 4, {Bad, 1000}, 0},
      {"VOB cluster start without clock", true, 4, {0, Bad, 2000}, 1},
      {"VOB untested pack without clock keeps the reference", true, 8, {300000, Bad, 500000, 510000}, 4},
      {"MPG step at the bound", false, 4, {0, 800000, 1600000}, 3},
      {"MPG step past the bound", false, 4, {0, 800000, 1600001}, 2},
      {"MPG first pack below the bound", false, 4, {799999}, 1},
      {"MPG first pack at the bound", false, 4, {800000}, 0},
      {"MPG cluster start without clock", false, 1, {0, Bad}, 1},
      {"MPG every sector start tested", false, 1, {0, 900000}, 1},
      {"MPG every second pack tested", false, 8, {0, 900000, 1000000}, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<TPackPlan> packs;
    for (std::int64_t s : c.Scrs) packs.push_back(TPackPlan{s == Bad ? 4000 : s, 2048, 0, s != Bad});
    const TBytes file = MakeProgramStream(c.Mpeg2, packs);
    Map.reset();
    Source.reset();
    TImage img(40);
    img.Put(8, file);
    img.Save(Image);
    Crc = FileCrc(Image);
    Source = std::make_unique<TOpenSource>(Image, 512, c.Cluster);
    Map = std::make_unique<TMapScope>();
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directory(Folder);
    Carve(c.Mpeg2, Folder, 8);
    const char* ext = c.Mpeg2 ? ".VOB" : ".MPG";
    if (c.Kept == 0) {
      EXPECT_EQ(Outputs(), 0u);
      EXPECT_EQ(MarkedCount(), 0);
      EXPECT_EQ(SavedCount, 0u);
    } else {
      EXPECT_EQ(ReadAll(Output(8, ext)), Head(file, c.Kept * 2048));
      EXPECT_EQ(MarkedCount(), static_cast<std::int64_t>(c.Kept * 4 + c.Cluster - 1) / c.Cluster * c.Cluster);
      EXPECT_EQ(SavedCount, 1u);
    }
    EXPECT_EQ(FileCrc(Image), Crc);
  }
}

// A pack header of the other stream begins another file: the stream walked so far is kept.
TEST_F(MpegCarve, PackOfTheOtherStreamEndsTheFileBeforeIt) {
  TBytes vob = MakeVob(10);
  TBytes mpeg1Pack;
  PutPack1(mpeg1Pack, 6 * 3600);
  std::copy(mpeg1Pack.begin(), mpeg1Pack.end(), vob.begin() + 6 * 2048);  // byte 4 = 0x21
  TBytes mpg = MakeProgramStream(false, Packs2048({0, 1000, 2000, 3000, 4000}));
  TBytes mpeg2Pack;
  PutPack2(mpeg2Pack, 3000);
  std::copy(mpeg2Pack.begin(), mpeg2Pack.end(), mpg.begin() + 3 * 2048);  // byte 4 = 0x44
  ASSERT_EQ(mpg[3 * 2048 + 4], 0x44);
  Img.Put(10, vob);
  Img.Put(100, mpg);
  Open();
  CarveVob(Folder, ".VOB", 10 * 512);
  CarveMpg(Folder, ".MPG", 100 * 512);
  EXPECT_EQ(ReadAll(Output(10, ".VOB")), Head(vob, 6 * 2048));
  EXPECT_EQ(ReadAll(Output(100, ".MPG")), Head(mpg, 3 * 2048));
  EXPECT_EQ(MarkedCount(), 6 * 4 + 3 * 4);  // the sectors loaded for the foreign headers go back
  EXPECT_EQ(SavedCount, 2u);
}

// The same in claim-only mode: the claims end before the other stream's pack header.
TEST_F(MpegCarve, PackOfTheOtherStreamEndsTheClaimsBeforeIt) {
  const TBytes mpg = MakeProgramStream(false, Packs2048({0, 1000, 2000}));
  Img.Put(100, mpg);
  Img.Put(100 + 12, MakeVob(2));
  Open();
  CarveMpg("", "", 100 * 512);
  EXPECT_EQ(MarkedCount(), 12);
  EXPECT_EQ(SectorMarked(112), 0u);
  EXPECT_EQ(Outputs(), 0u);
}

TEST_F(MpegCarve, RangeEndAndShortReadEndTheFileBeforeThePacket) {
  const TBytes vob = MakeVob(3);  // each pack: header at 0, 2048, 4096 of the file
  // The second pack header ends the second sector; its 7 stuffing bytes lie beyond it.
  const TBytes stuffed = MakeProgramStream(true, {{0, 1010}, {3600, 2048, 7}});
  Img.Put(10, vob);
  Img.Put(100, vob);
  Img.Put(200, vob);
  Img.Put(300, stuffed);
  Open();
  // Stuffing that cannot be loaded: the pack header is not whole, the file ends before it.
  RangeEnd = 301;
  CarveVob(Folder, ".VOB", 300 * 512);
  EXPECT_EQ(ReadAll(Output(300, ".VOB")), Head(stuffed, 1010));
  EXPECT_EQ(MarkedSectors(), Span(300, 2));
  Remap();
  // The third pack's packet runs past RangeEnd: the file ends after its pack header.
  RangeEnd = 10 + 9;
  CarveVob(Folder, ".VOB", 10 * 512);
  EXPECT_EQ(ReadAll(Output(10, ".VOB")), Head(vob, 4096 + 14));
  EXPECT_EQ(MarkedCount(), 9);
  EXPECT_EQ(SectorMarked(19), 0u);
  // RangeEnd on the start sector: the pack and system headers held in it.
  RangeEnd = 100;
  CarveVob(Folder, ".VOB", 100 * 512);
  EXPECT_EQ(ReadAll(Output(100, ".VOB")), Head(vob, 14 + 18));
  EXPECT_EQ(SectorMarked(100), 1u << (100 % 32));
  // A short read inside a packet: the sectors loaded for it are given back, the unreadable one
  // too. (A read failing anywhere in the 64 KiB window fails the window's first sector.)
  std::vector<TPackPlan> odd{{0, 1000}};
  for (int i = 1; i < 40; ++i) odd.push_back({i * 3600, 2048});
  const TBytes vob2 = MakeProgramStream(true, odd);
  Source.reset();
  Img.Put(200, vob2);
  Img.Save(Image);
  Crc = FileCrc(Image);
  Source = std::make_unique<TOpenSource>(Image);
  TestHooks::AddUnreadableRange(Image, 328 * 512, 329 * 512);
  EmptyReadWindow();
  CarveVob(Folder, ".VOB", 200 * 512);
  const std::size_t cut = 1000 + 31 * 2048 + 14;  // the packet that needs sector 328
  EXPECT_EQ(ReadAll(Output(200, ".VOB")), Head(vob2, cut));
  EXPECT_EQ(MarkedCount(), 9 + 1 + SectorsOf(cut));
  EXPECT_EQ(SectorMarked(200 + SectorsOf(cut)), 0u);
  EXPECT_EQ(SavedCount, 3u);
}

TEST_F(MpegCarve, ClaimOnlyClaimsWhatSaveModeClaims) {
  // Long packets, claimed unread in claim-only mode; one of them behind a header that straddles
  // a sector boundary, so more than a sector of it is held when it is met.
  std::vector<TPackPlan> longPacks{{0, 30 + 477 + 30722 + 2000, 0, true, {477, 30722, 2000}}};
  for (int i = 1; i < 4; ++i) longPacks.push_back({i * 90000, 12 + 3 * 60000});
  const TBytes big = MakeProgramStream(false, longPacks, true, 4, 60000);
  ASSERT_EQ(GetBE16(big.data() + 507 + 4), 30722 - 6);
  // Many small packs: the memory window drops held sectors again and again.
  std::vector<TPackPlan> small;
  for (int i = 0; i < 300; ++i) small.push_back({i * 600, 2048});
  const TBytes many = MakeProgramStream(false, small, false, 5);
  Img = TImage(4000);
  // The long stream runs around sector 700, another file's.
  std::vector<std::int64_t> sectors;
  for (std::int64_t s = 10; static_cast<std::int64_t>(sectors.size()) < SectorsOf(big.size()); ++s)
    if (s != 700) sectors.push_back(s);
  Img.PutSpread(sectors, big);
  Img.Put(2500, many);
  Open(1);
  MarkSector(700);
  CarveMpg(Folder, ".MPG", 10 * 512);
  CarveMpg(Folder, ".MPG", 2500 * 512);
  EXPECT_EQ(ReadAll(Output(10, ".MPG")), big);
  EXPECT_EQ(ReadAll(Output(2500, ".MPG")), many);
  const auto saved = TMapScope::Snapshot();
  std::filesystem::remove_all(Folder);
  std::filesystem::create_directory(Folder);

  Remap();
  MarkSector(700);
  CarveMpg("", "", 10 * 512);
  CarveMpg("", "", 2500 * 512);
  EXPECT_EQ(TMapScope::Snapshot(), saved);
  EXPECT_EQ(Outputs(), 0u);
  EXPECT_EQ(SavedCount, 0u);
}

// A long packet that cannot be loaded whole, cut by the range end or by the source's end: the
// file ends before it, and claim-only mode, which claims its inner sectors unread, gives them
// back as save mode gives back the sectors it loaded for it.
TEST_F(MpegCarve, PacketPastTheRangeOrTheSourceEndsTheFileBeforeItInBothModes) {
  struct TCase {
    const char* What;
    bool Mpeg2;
    std::int64_t Start;
    bool SourceEnd;  // the source ends inside the second packet, else the range does
  } cases[] = {
      {"MPG, range end", false, 10, false},
      {"MPG, source end", false, 1800, true},
      {"VOB, range end", true, 500, false},
      {"VOB, source end", true, 1800, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::size_t headers = (c.Mpeg2 ? 14 : 12) + 18;
    const TBytes big = MakeProgramStream(c.Mpeg2, {{0, headers + 3 * 60000}}, false, 6, 60000);
    const TBytes kept = Head(big, headers + 60000);
    Img = TImage(2000);
    // Sectors 1800 to 1999: the second packet ends past them.
    Img.Put(c.Start, c.SourceEnd ? Head(big, 200 * 512) : big);
    Open();
    const std::int64_t rangeEnd = c.SourceEnd ? RangeEnd : c.Start + 200;
    const char* ext = c.Mpeg2 ? ".VOB" : ".MPG";
    for (const bool save : {true, false}) {
      SCOPED_TRACE(save ? "save" : "claim-only");
      Remap();
      RangeEnd = rangeEnd;
      Carve(c.Mpeg2, save ? Folder : std::string(), c.Start);
      EXPECT_EQ(MarkedSectors(), Span(c.Start, SectorsOf(kept)));
      EXPECT_EQ(Outputs(), save ? 1u : 0u);
      if (save) {
        EXPECT_EQ(ReadAll(Output(c.Start, ext)), kept);
        std::filesystem::remove(Output(c.Start, ext));
      }
    }
  }
}

TEST_F(MpegCarve, FailedCreateGivesTheStartSectorBackAFailedWriteKeepsThePart) {
  Img.Put(10, MakeVob(40));
  Open();
  ScriptedModal modal;
  modal.Answer(IDIGNORE);
  modal.Answer(IDIGNORE);
  CarveVob(Dir / "missing/", ".VOB", 10 * 512);
  EXPECT_EQ(MarkedCount(), 0);
  // Save mode reads its headers back from the output: a full disk is asked about, and the part
  // written is no saved file.
  TestHooks::SetWriteLimit(Folder, 20000);
  CarveVob(Folder, ".VOB", 10 * 512);
  TestHooks::ClearWriteLimit();
  EXPECT_EQ(modal.Count(), 2u);
  EXPECT_EQ(Outputs(), 1u);
  EXPECT_GT(MarkedCount(), 0);
  EXPECT_EQ(SavedCount, 0u);
}
