// CarveMts and CarveTs over transport streams of 192-byte packets with arrival stamps and of
// plain 188-byte packets.
#include "engine/Carvers.h"

#include "engine/CarveSupport.h"
#include "engine/Classifier.h"
#include "engine/RecoveryRun.h"
#include "engine/RunFlags.h"
#include "support/ScriptedModal.h"
#include "support/StreamKit.h"

#include <functional>
#include <tuple>

using namespace kit;

namespace {

using TransportCarve = StreamCarve;

// Bound is the largest step between arrival stamps that still counts as the same stream: 3,200,000
// passes and 3,200,001 does not. Stamps use the low 30 bits of their word, so steps are taken
// modulo Wrap.
constexpr std::uint32_t Bound = 3200000;
constexpr std::uint32_t Wrap = 1u << 30;

struct TKind {
  const char* Ext;
  std::size_t K;
  void (*Carve)(const std::string&, const std::string&, std::int64_t);
  TBytes (*Make)(std::uint32_t Packets, std::uint32_t Seed);
};
// Tests that loop over this table hold both carvers to the same rules. The packet length is what
// differs: expected sizes are rounded down to whole packets of 192 or 188 bytes.
const TKind Kinds[] = {
    {".MTS", 192, CarveMts, [](std::uint32_t n, std::uint32_t seed) { return MakeM2ts(n, 1800, seed); }},
    {".TS", 188, CarveTs, [](std::uint32_t n, std::uint32_t seed) { return MakeTs(n, seed); }},
};

}  // namespace

TEST_F(TransportCarve, BuiltStreamsClassifyAsTheirKinds) {
  const TBytes start = MakeM2ts(3);
  // The stamps begin at 5,000,000 and not near 0. The packets are otherwise valid, so the stamp
  // decides between a stream's start and a packet from its middle.
  const TBytes later = MakeM2tsStamped(3, [](std::uint32_t i) { return 5000000 + i * 1800; });
  const TBytes ts = MakeTs(3);
  EXPECT_EQ(IdentifySector(start.data(), start.size()), skM2TSStart);
  EXPECT_EQ(IdentifySector(later.data(), later.size()), skM2TSPacket);
  EXPECT_EQ(IdentifySector(ts.data(), ts.size()), skTSPacket);
}

TEST_F(TransportCarve, MtsAndTsAreRecoveredByteForByte) {
  const TBytes mts = MakeM2ts(300, 1800, 1);
  const TBytes ts = MakeTs(301, 2);
  Img.Put(16, mts);
  Img.Put(400, ts);
  Open(8);
  CarveMts(Folder, ".MTS", 16 * 512);
  CarveTs(Folder, ".TS", 400 * 512);
  EXPECT_EQ(ReadAll(Output(16, ".MTS")), mts);
  EXPECT_EQ(ReadAll(Output(400, ".TS")), ts);
  EXPECT_EQ(SavedCount, 2u);
  // Claims are rounded up to the end of the last cluster, counted from sector 0. The MTS takes 113
  // sectors from 16, which ends at 129 and rounds to 136, so 120 are claimed.
  auto toCluster = [](std::int64_t First, std::int64_t N) { return (First + N + 7) / 8 * 8 - First; };
  EXPECT_EQ(MarkedCount(), toCluster(16, SectorsOf(mts.size())) + toCluster(400, SectorsOf(ts.size())));
}

TEST_F(TransportCarve, InterleavedStreamContinuesOnTheNextFreeSectors) {
  for (const TKind& kind : Kinds) {
    SCOPED_TRACE(kind.Ext);
    const TBytes file = kind.Make(40, 3);  // 15 sectors
    std::vector<std::int64_t> at;
    // Forty packets fill 15 sectors in both kinds (7,680 or 7,520 bytes). Skipping 32 and 40 puts
    // the last of them at sector 46.
    for (std::int64_t s = 30; at.size() < 15; ++s)
      if (s != 32 && s != 40) at.push_back(s);
    Img.PutSpread(at, file);
    Open();
    MarkSector(32);
    MarkSector(40);
    kind.Carve(Folder, kind.Ext, 30 * 512);
    EXPECT_EQ(ReadAll(Output(30, kind.Ext)), file);
    EXPECT_EQ(MarkedCount(), 15 + 2);
    EXPECT_EQ(SectorMarked(at.back() + 1), 0u);  // loaded for a packet that was not one, given back
    // The fixture is taken down by hand and the output folder removed, so the second kind starts
    // with nothing claimed and no file under the same start sector.
    TearDown();
    std::filesystem::remove_all(Folder);
  }
}

TEST_F(TransportCarve, ArrivalStepIsTestedAtClusterStartsModulo2To30) {
  // With one-sector clusters every eighth packet begins a cluster (offsets 1536 apart); packet 16
  // is tested against packet 15. With eight-sector clusters only every 64th.
  struct TCase {
    const char* What;
    std::uint32_t Cluster;
    std::function<std::uint32_t(std::uint32_t)> Stamp;
    std::uint32_t Kept;
  } cases[] = {
      {"step at the bound", 1, [](std::uint32_t i) { return i * 1000 + (i >= 16 ? Bound - 1000 : 0); }, 80},
      {"step past the bound", 1, [](std::uint32_t i) { return i * 1000 + (i >= 16 ? Bound - 999 : 0); }, 16},
      {"step 0", 1, [](std::uint32_t i) { return (i >= 16 ? i - 1 : i) * 1000; }, 80},
      {"wraps past 2^30", 1, [](std::uint32_t i) { return (Wrap - 16 + (i - 15) * 32) & (Wrap - 1); }, 80},
      {"goes back", 1, [](std::uint32_t i) { return i < 16 ? i + 1 : 0; }, 16},
      {"top bits of the stamp word ignored", 1,
       [](std::uint32_t i) { return i * 1000 + (i >= 16 ? Bound - 1000 + 0xC0000000u : 0); }, 80},
      {"top bits of the previous word ignored", 1,
       [](std::uint32_t i) { return i * 1000 + (i >= 16 ? Bound - 999 : 0) + (i == 15 ? 0x40000000u : 0); }, 16},
      {"a jump inside a cluster passes", 1, [](std::uint32_t i) { return i * 1000 + (i >= 12 ? 400000000 : 0); },
       80},
      {"eight-sector clusters: packet 16 untested", 8,
       [](std::uint32_t i) { return i * 1000 + (i >= 16 ? Bound : 0); }, 80},
      {"eight-sector clusters: packet 64 tested", 8,
       [](std::uint32_t i) { return i * 1000 + (i >= 64 ? Bound : 0); }, 64},
  };
  std::filesystem::create_directory(Folder);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TBytes file = MakeM2tsStamped(80, c.Stamp, 4);
    Map.reset();
    Source.reset();
    TImage img(60);
    img.Put(8, file);
    img.Save(Image);
    Crc = FileCrc(Image);
    Source = std::make_unique<TOpenSource>(Image, 512, c.Cluster);
    Map = std::make_unique<TMapScope>();
    SavedCount = 0;
    CarveMts(Folder, ".MTS", 8 * 512);
    EXPECT_EQ(ReadAll(Output(8, ".MTS")), Head(file, c.Kept * 192));
    EXPECT_EQ(MarkedCount(), (SectorsOf(c.Kept * 192) + c.Cluster - 1) / c.Cluster * c.Cluster);
    EXPECT_EQ(SavedCount, 1u);
    EXPECT_EQ(FileCrc(Image), Crc);
    std::filesystem::remove(Output(8, ".MTS"));  // the next case's file takes no other name
  }
}

TEST_F(TransportCarve, PacketsThatBreakThePatternEndTheFile) {
  TBytes mts = MakeM2ts(40);
  // The sync byte of a 192-byte packet follows the 4-byte arrival stamp, hence the offset of 4.
  mts[30 * 192 + 4] = 0x46;  // no sync byte
  TBytes ts = MakeTs(40);
  ts[20 * 188 + 1] = 0x47;  // sync byte and a PID high byte of 0x47
  TBytes bad = MakeTs(3);
  // This is the sync byte of the second packet, which still lies in the start sector. The carve
  // must then create no file and claim nothing, unlike a break further on, which ends a file that
  // is kept.
  bad[188] = 0x46;  // the first sector's test
  Img.Put(10, mts);
  Img.Put(100, ts);
  Img.Put(200, bad);
  Open();
  CarveMts(Folder, ".MTS", 10 * 512);
  CarveTs(Folder, ".TS", 100 * 512);
  CarveTs(Folder, ".TS", 200 * 512);
  EXPECT_EQ(ReadAll(Output(10, ".MTS")), Head(mts, 30 * 192));
  EXPECT_EQ(ReadAll(Output(100, ".TS")), Head(ts, 20 * 188));
  EXPECT_FALSE(std::filesystem::exists(Output(200, ".TS")));
  EXPECT_EQ(MarkedCount(), SectorsOf(30 * 192) + SectorsOf(20 * 188));
  EXPECT_EQ(SavedCount, 2u);
}

TEST_F(TransportCarve, RangeEndAndShortReadEndTheFileAtTheLastWholePacket) {
  for (const TKind& kind : Kinds) {
    SCOPED_TRACE(kind.Ext);
    const TBytes file = kind.Make(600, 5);  // 225 sectors or more: past the first read window
    Img.Put(20, file);
    Img.Put(300, file);
    Img.Put(600, file);
    Open();
    const std::size_t k = kind.K;
    // Eleven sectors in the range: the packet that runs past it is not taken.
    RangeEnd = 20 + 10;
    kind.Carve(Folder, kind.Ext, 20 * 512);
    // Eleven sectors are 5,632 bytes, which hold 29 whole packets of either kind: 5,568 or 5,452
    // bytes. Both still reach into the eleventh sector, so all eleven stay claimed.
    EXPECT_EQ(ReadAll(Output(20, kind.Ext)), Head(file, 11 * 512 / k * k));
    EXPECT_EQ(MarkedCount(), 11);
    // Only the start sector in the range: two whole packets; the third is not held whole.
    RangeEnd = 300;
    kind.Carve(Folder, kind.Ext, 300 * 512);
    EXPECT_EQ(ReadAll(Output(300, kind.Ext)), Head(file, 2 * k));
    EXPECT_EQ(MarkedCount(), 11 + 1);
    // A short read at file sector 128 (the next window): the unreadable sector is given back.
    RangeEnd = Geometry.LastSector;
    TestHooks::AddUnreadableRange(Image, 728 * 512, 729 * 512);
    EmptyReadWindow();
    kind.Carve(Folder, kind.Ext, 600 * 512);
    // The 128 readable sectors are 65,536 bytes, or 341 packets of 192 and 348 of 188. The
    // remainder belongs to a packet whose end cannot be read and is left out.
    EXPECT_EQ(ReadAll(Output(600, kind.Ext)), Head(file, 128 * 512 / k * k));
    EXPECT_EQ(MarkedCount(), 11 + 1 + 128);
    EXPECT_EQ(SectorMarked(728), 0u);
    EXPECT_EQ(SavedCount, 3u);
    TearDown();
    std::filesystem::remove_all(Folder);
  }
}

TEST_F(TransportCarve, ClaimOnlyDropsHeldBytesAndClaimsWhatSaveModeClaims) {
  // Both streams run past their drop threshold; the MTS ends on a stamp jump after the drop, at a
  // cluster start by its walked length. With 16-sector clusters the drop is not a whole number of
  // clusters, so that packet does not begin a cluster by its position in the held bytes.
  const TBytes mts = MakeM2tsStamped(48100, [](std::uint32_t i) { return i * 1800 + (i >= 48000 ? Bound : 0); }, 6);
  const TBytes ts = MakeTs(46000, 7);
  // The jump is tested at cluster starts, so its offset must be a multiple of the larger cluster.
  // 9,216,000 is 1,125 clusters of 8,192 bytes.
  ASSERT_EQ(48000 * 192 % (16 * 512), 0);
  Img = TImage(36000);
  // The MTS runs around sector 5000, another file's.
  std::vector<std::int64_t> at;
  for (std::int64_t s = 10; static_cast<std::int64_t>(at.size()) < SectorsOf(mts.size()); ++s)
    if (s != 5000) at.push_back(s);
  Img.PutSpread(at, mts);
  Img.Put(18100, ts);
  for (const std::uint32_t cluster : {1u, 16u}) {
    SCOPED_TRACE(cluster);
    Open(cluster);
    MarkSector(5000);
    CarveMts(Folder, ".MTS", 10 * 512);
    CarveTs(Folder, ".TS", 18100 * 512);
    EXPECT_EQ(std::filesystem::file_size(Output(10, ".MTS")), 48000u * 192);
    EXPECT_EQ(ReadAll(Output(18100, ".TS")), ts);
    // The claims of the saving run are the measure for the claim-only run, which has to reach the
    // same end although it does not hold the whole stream.
    const auto saved = TMapScope::Snapshot();
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directory(Folder);

    // The claim-only run starts from a fresh map, and sector 5000 has to be marked again or the
    // two snapshots could not match.
    Remap();
    MarkSector(5000);
    CarveMts("", "", 10 * 512);
    CarveTs("", "", 18100 * 512);
    EXPECT_EQ(TMapScope::Snapshot(), saved);
    EXPECT_EQ(Outputs(), 0u);
    EXPECT_EQ(SavedCount, 0u);
  }
}

TEST_F(TransportCarve, FailedSaveKeepsTheClaimsAndCountsNothing) {
  TNumberedTexts texts;
  const TBytes mts = MakeM2ts(100);
  Img.Put(10, mts);
  Img.Put(100, mts);
  Open();
  const std::string missing = Dir / "missing/";
  // Both answers leave the save undone. They differ in the run state: ignoring lets the run go on,
  // aborting stops it.
  for (const auto& [answer, state, at] : {std::tuple{IDIGNORE, rsRun, 10}, std::tuple{IDABORT, rsStop, 100}}) {
    ScriptedModal modal;
    // The copies at and answer are made because C++17 does not let a lambda capture structured
    // bindings themselves.
    modal.AnswerWith([&, at = at, answer = answer](const TModalRequest& r) {
      EXPECT_EQ(r.Buttons, MB_ABORTRETRYIGNORE);
      EXPECT_EQ(r.Caption, "T61:");
      EXPECT_EQ(r.Text, "T28:" + missing + LettersFor(at * 512) + ".MTS");
      return TModalAnswer{answer, {}};
    });
    // The abort round leaves the run stopped, so the state is set before each carve and once more
    // after the loop for the tests that follow.
    RunState = rsRun;
    CarveMts(missing, ".MTS", at * 512);
    EXPECT_EQ(modal.Count(), 1u);
    EXPECT_EQ(RunState, state);
    // The last sector of the stream is still claimed, so a failed save does not hand its sectors
    // to later carves.
    EXPECT_NE(SectorMarked(at + SectorsOf(mts.size()) - 1), 0u);
  }
  RunState = rsRun;
  EXPECT_EQ(MarkedCount(), 2 * SectorsOf(mts.size()));
  EXPECT_EQ(SavedCount, 0u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(TransportCarve, PassCReturnsAtOnceAfterPassACarvedTheStart) {
  const TBytes mts = MakeM2ts(100);
  const TBytes ts = MakeTs(100);
  Img.Put(10, mts);
  Img.Put(100, mts);
  Img.Put(200, ts);
  Open();
  // The selection is global, so the test keeps the old value and puts it back at the end.
  const std::uint32_t saved = TypeSelection;
  TypeSelection = tsMTS | tsTS;
  DispatchEntry(0, skM2TSStart, 10, Folder);
  EXPECT_EQ(ReadAll(Output(10, ".MTS")), mts);
  std::filesystem::remove(Output(10, ".MTS"));
  // The output was removed just before, so a second carve would show as a new file. The claim on
  // sector 10 is what holds this pass back.
  DispatchEntry(2, skM2TSStart, 10, Folder);
  EXPECT_FALSE(std::filesystem::exists(Output(10, ".MTS")));
  DispatchEntry(2, skTSPacket, 200, Folder);
  EXPECT_EQ(ReadAll(Output(200, ".TS")), ts);
  EXPECT_EQ(SavedCount, 2u);
  // Unselected: pass A claims only, pass C does nothing.
  TypeSelection = 0;
  DispatchEntry(0, skM2TSStart, 100, Folder);
  EXPECT_FALSE(std::filesystem::exists(Output(100, ".MTS")));
  EXPECT_NE(SectorMarked(100), 0u);
  DispatchEntry(2, skTSPacket, 300, Folder);
  EXPECT_EQ(SectorMarked(300), 0u);
  // The total is 38 sectors for each MTS and 37 for the TS, 113 in all. The unselected MTS counts
  // here like a saved one but not in SavedCount.
  EXPECT_EQ(MarkedCount(), 2 * SectorsOf(mts.size()) + SectorsOf(ts.size()));
  EXPECT_EQ(SavedCount, 2u);
  TypeSelection = saved;
}
