// A whole recovery through the main window over one image that holds a file of every kind the run
// saves and of every kind it walks, several of them split around sectors that others own.
#include "app/Briskou.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "source/FaceUnit.h"
#include "support/ArchiveFiles.h"
#include "support/MediaFiles.h"
#include "support/PictureFiles.h"
#include "support/QtApp.h"
#include "support/RecoveryKit.h"
#include "support/ScriptedModal.h"
#include "support/StreamKit.h"
#include "support/Texts.h"

#include <QCoreApplication>

#include <algorithm>
#include <functional>
#include <set>

using namespace kit;

namespace {

constexpr std::uint32_t AllTwelve = tsAVI | tsASF | tsMP4 | ts3GP | tsMOV | tsWMV | tsWAV | tsVOB | tsMPG | tsMTS |
                                    tsTS | tsDAT;

// A sector of a FAT directory: two short entries, then free ones to the sector's end.
TBytes FatDirectorySector(std::size_t SectorBytes) {
  TBytes b;
  for (const char* name : {"HOLIDAY AVI", "CLIP0001MPG"}) {
    b.insert(b.end(), name, name + 11);
    b.push_back(0x20);
    b.resize(b.size() + 12, 0);
    Put16(b, static_cast<std::uint16_t>((2004 - 1980) << 9 | 6 << 5 | 15));
    Put16(b, 0);
    Put32(b, 1000);
  }
  b.resize(SectorBytes, 0);
  return b;
}

TBytes MakeDat(std::uint32_t DataBytes, std::uint32_t Seed) {
  TBytes b = MakeRiffHeader("CDXA", DataBytes + 4, 12);
  PutNoise(b, DataBytes, Seed);
  return b;
}

TBytes MakeTiff() {
  pics::TTiff t(false);
  t.Ifd(8, {{256, 3, 1, 64, true}, {273, 4, 1, 200}, {279, 4, 1, 3000}});
  t.Fit(3200);
  return t.B;
}

// A JPEG that opens with its tables, no application segment: walked in the second pass.
TBytes JpegWithoutApp() {
  TBytes b = pics::MakeJpeg(0, 3000, 6);
  b.erase(b.begin() + 2, b.begin() + 2 + 2 + 16);  // the JFIF segment
  return b;
}

// The header states the whole file's length: the pixels follow it.
TBytes MakeWholeBmp(std::uint32_t Size) {
  TBytes b = pics::MakeBmp(Size);
  PutNoise(b, Size - b.size(), 14);
  return b;
}

// The header names the raw data's place and length; the data follow it.
TBytes MakeWholeRaf() {
  TBytes b = pics::MakeRaf(148, 4096, 20000);
  PutNoise(b, 4096 + 20000 - b.size(), 15);
  return b;
}

TBytes MakeMpg() {
  std::vector<TPackPlan> packs;
  for (int i = 0; i < 120; ++i) packs.push_back({i * 1200, 2048});
  return MakeProgramStream(false, packs, true, 5);
}

TBytes WmvBytes() {
  TAsfLayout l;
  l.FilePropertiesFirst = false;
  l.Packets = 200;
  l.Index = false;  // the WMV walk ends after the data object
  l.Seed = 4;
  return MakeAsf(l).Bytes;
}

TBytes AsfBytes() {
  TAsfLayout l;
  l.Packets = 60;
  l.Seed = 3;
  return MakeAsf(l).Bytes;
}

// A saved kind: its extension and its box's bit.
struct TSaved {
  const char* Ext;
  std::uint32_t Bit;
  TBytes Bytes;
  std::int64_t Sector = 0;
};

// The image, laid out in units of one cluster from the cluster phase: a file starts at a unit
// and takes whole units; a split file gives units to the files put inside it and goes on after.
struct TMix {
  std::int64_t Spc, Phase;
  std::int64_t Unit = 0;
  // Each piece written, with the box of the saved kind that owns it (0: a walked file).
  struct TWrite {
    std::int64_t At;
    TBytes Bytes;
    std::uint32_t Bit;
  };
  std::vector<TWrite> Writes;
  std::vector<std::int64_t> RandomUnits;
  std::vector<TSaved> Saved;

  std::int64_t SectorBytes;
  TMix(std::int64_t Spc_, std::int64_t Phase_, std::int64_t SectorBytes_)
      : Spc(Spc_), Phase(Phase_), SectorBytes(SectorBytes_) {}
  std::int64_t Sector(std::int64_t U) const { return Phase + U * Spc; }
  std::int64_t Units(std::size_t Bytes) const {
    return (static_cast<std::int64_t>(Bytes) + Spc * SectorBytes - 1) / (Spc * SectorBytes);
  }
  void Gap(int N) {
    for (int i = 0; i < N; ++i) RandomUnits.push_back(Unit++);
  }
  std::int64_t Put(const TBytes& B, std::uint32_t Bit = 0) {
    const std::int64_t at = Sector(Unit);
    Writes.push_back({at, B, Bit});
    Unit += Units(B.size());
    return at;
  }
  // What goes inside a split file: it places itself at the next unit and gives its start sector.
  using TInner = std::function<std::int64_t()>;
  TInner File(TBytes B, std::uint32_t Bit = 0) {
    return [this, B = std::move(B), Bit] { return Put(B, Bit); };
  }
  // Outer's first Splits[i].first units (counted in Outer), then Splits[i].second, and so on.
  // Gives the start sectors of Outer and of each inner file.
  std::vector<std::int64_t> PutAround(const TBytes& Outer, std::uint32_t Bit,
                                      const std::vector<std::pair<std::int64_t, TInner>>& Splits) {
    std::vector<std::int64_t> starts = {Sector(Unit)};
    const auto unitBytes = static_cast<std::size_t>(Spc * SectorBytes);
    std::size_t done = 0;
    for (const auto& [after, inner] : Splits) {
      const std::size_t upTo = std::min(Outer.size(), static_cast<std::size_t>(after) * unitBytes);
      Put(TBytes(Outer.begin() + static_cast<std::ptrdiff_t>(done), Outer.begin() + static_cast<std::ptrdiff_t>(upTo)), Bit);
      done = upTo;
      starts.push_back(inner());
    }
    Put(TBytes(Outer.begin() + static_cast<std::ptrdiff_t>(done), Outer.end()), Bit);
    return starts;
  }
  void Save(const char* Ext, std::uint32_t Bit, TBytes B, std::int64_t At) { Saved.push_back({Ext, Bit, std::move(B), At}); }

  TImage Build() {
    TImage img(Sector(Unit) + Spc, static_cast<std::uint32_t>(SectorBytes), 77);
    std::mt19937 rng(4242);
    for (std::int64_t u : RandomUnits) {
      TBytes r(static_cast<std::size_t>(Spc * SectorBytes));
      for (std::uint8_t& x : r) x = static_cast<std::uint8_t>(rng());
      img.Put(Sector(u), r);
    }
    for (const TWrite& w : Writes) img.Put(w.At, w.Bytes);
    return img;
  }
  // The sectors the run must leave claimed when Mask is checked: every file's whole clusters, but
  // for the VOB and the TS, which are only visited when checked.
  std::set<std::int64_t> Claimed(std::uint32_t Mask) const {
    std::set<std::int64_t> s;
    for (const TWrite& w : Writes) {
      if ((w.Bit == tsVOB || w.Bit == tsTS) && !(Mask & w.Bit)) continue;
      for (std::int64_t i = 0; i < Units(w.Bytes.size()) * Spc; ++i) s.insert(w.At + i);
    }
    return s;
  }
};

// Every saved kind and every walked kind; the pictures, archives and the directory sector each
// sit inside a video or audio file that must come out whole around them.
TMix MixedImage(std::int64_t Spc, std::int64_t Phase, std::int64_t SectorBytes = 512) {
  TMix m(Spc, Phase, SectorBytes);
  m.Gap(2);
  {
    // The MP4 inside the AVI is split around a document of its own.
    const TBytes avi = MakeAvi(16, 5001, 11), wav = MakeWav(30001, 12);
    const TBytes mp4 = MakeIsoMedia("mp42", 1000, 24000);
    const auto at = m.PutAround(avi, tsAVI,
                                {{4, m.File(pics::MakePng(3000))},
                                 {8, m.File(wav, tsWAV)},
                                 {12, [&] { return m.PutAround(mp4, tsMP4, {{2, m.File(MakeOoxml(3000))}})[0]; }}});
    m.Save(".AVI", tsAVI, avi, at[0]);
    m.Save(".WAV", tsWAV, wav, at[2]);
    m.Save(".MP4", tsMP4, mp4, at[3]);
  }
  // The other saved kinds, each split around the walked files given with it (after how many of
  // its units each goes).
  const struct {
    const char* Ext;
    std::uint32_t Bit;
    TBytes Bytes;
    std::vector<std::pair<std::int64_t, TBytes>> Inside;
  } rows[] = {
      {".ASF", tsASF, AsfBytes(), {{3, pics::MakeJpeg(500, 6000)}, {6, FatDirectorySector(static_cast<std::size_t>(SectorBytes))}}},
      {".DAT", tsDAT, MakeDat(30000, 13), {{2, MakePdf(3000)}, {5, MakeCdrZip(3000)}}},
      {".MOV", tsMOV, MakeIsoMedia("qt  ", 2000, 30000),
       {{3, MakeZip({{"notes.txt", TextBytes(5000, 1), true}})}, {30, pics::MakePng(2000, nullptr, 5)}}},
      {".3GP", ts3GP, MakeIsoMedia("3gp4", 1000, 20000), {{2, MakeCompoundFile(6)}, {4, MakeWholeRaf()}}},
      {".WMV", tsWMV, WmvBytes(), {{3, MakeSevenZip(5000)}, {150, MakeSevenZip(3000)}}},
      {".VOB", tsVOB, MakeVob(16, 0, 3600, 6), {{3, MakeWholeBmp(5000)}}},
      {".MPG", tsMPG, MakeMpg(), {{3, MakeCab(6000)}, {6, pics::MakeX3f(6000, 36)}, {70, MakeWholeBmp(3000)}}},
      {".MTS", tsMTS, MakeM2ts(600, 1800, 7),
       {{3, MakeRar({3000, 2000})}, {6, MakeRiffHeader("cdr9", 5000 - 8, 5000)}, {100, pics::MakeJpeg(100, 3000, 4)}}},
      {".TS", tsTS, MakeTs(200, 8), {{3, MakeTiff()}, {6, JpegWithoutApp()}}},
  };
  int gap = 0;
  for (const auto& r : rows) {
    m.Gap(1 + gap++ % 3);
    std::vector<std::pair<std::int64_t, TMix::TInner>> inside;
    for (const auto& [after, b] : r.Inside) inside.push_back({after, m.File(b)});
    m.Save(r.Ext, r.Bit, r.Bytes, m.PutAround(r.Bytes, r.Bit, inside)[0]);
  }
  m.Gap(2);
  return m;
}

struct MixedRecovery : ::testing::Test {
  TTempDir Dir;
  std::string Image = Dir / "mixed.img";
  std::string Out = Dir / "rescued";
  std::uint32_t SavedSelection = TypeSelection;

  void SetUp() override {
    TestApplication();
    ASSERT_TRUE(UseLanguage("C"));
    Form1 = new TForm1();
    Form1->ApplyLanguage();
    Form2 = new TForm2();
    Form3 = new TForm3();
    std::filesystem::create_directory(Out);
  }
  void TearDown() override {
    Form1->Button2->Click();
    delete Form3;
    delete Form2;
    delete Form1;
    Form3 = nullptr, Form2 = nullptr, Form1 = nullptr;
    TypeSelection = SavedSelection;
    RunState = rsRun;
  }
  void OpenImage() {
    ScriptedModal open;
    open.Answer(IDOK, Image);
    Form1->Button10->Click();
    ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  }
  // Each box clicked as a user does, at least once, so the selection follows the boxes.
  void Check(std::uint32_t Mask) {
    const std::pair<TCheckBox*, std::uint32_t> boxes[] = {
        {Form1->chkAVI, tsAVI}, {Form1->chkASF, tsASF}, {Form1->chkMP4, tsMP4}, {Form1->chk3GP, ts3GP},
        {Form1->chkMOV, tsMOV}, {Form1->chkWMV, tsWMV}, {Form1->chkWAV, tsWAV}, {Form1->chkVOB, tsVOB},
        {Form1->chkMPG, tsMPG}, {Form1->chkMTS, tsMTS}, {Form1->chkTS, tsTS},   {Form1->chkDAT, tsDAT}};
    for (const auto& [box, bit] : boxes) {
      const bool want = (Mask & bit) != 0;
      do box->Click();
      while (box->Checked() != want);
    }
    ASSERT_EQ(TypeSelection & AllTwelve, Mask);
  }
  // The used-sector map as the passes left it: taken at each message pump of the passes, the
  // last after the last entry.
  std::vector<std::uint32_t> FinalMap;
  std::set<std::int64_t> FinalClaims() const {
    std::set<std::int64_t> s;
    for (std::size_t w = 0; w < FinalMap.size(); ++w)
      for (int b = 0; b < 32; ++b)
        if (FinalMap[w] >> b & 1) s.insert(static_cast<std::int64_t>(w) * 32 + b);
    return s;
  }
  // Start, with every box scripted; the final box's text.
  std::string Start() {
    Form1->Edit2->SetText(Out);
    FinalMap.clear();
    TPumpHook hook([this] {
      if (UsedSectorMap && Form2->Visible()) FinalMap.assign(UsedSectorMap, UsedSectorMap + UsedSectorMapLast / 32 + 1);
      QCoreApplication::processEvents();
    });
    Form1->Show();
    ScriptedModal modal;
    Form1->Button12->Click();
    if (!modal.Last()) return {};
    EXPECT_EQ(modal.Last()->Caption, LangText(29));
    EXPECT_EQ(modal.Count(), 1u);
    return modal.Last()->Text;
  }
  std::int64_t SectorBytes = 512;
  std::string Name(std::int64_t Sector, const char* Ext) const { return LettersFor(Sector * SectorBytes) + Ext; }
  std::set<std::string> Outputs() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Out)) names.insert(e.path().filename().string());
    return names;
  }
  // Every saved kind whose bit is in Mask came out byte for byte, and nothing else was written
  // (but the files of Earlier).
  void ExpectSaved(const TMix& M, std::uint32_t Mask, std::set<std::string> Earlier = {}) {
    std::set<std::string> expected = std::move(Earlier);
    for (const TSaved& s : M.Saved) {
      if (!(Mask & s.Bit)) continue;
      expected.insert(Name(s.Sector, s.Ext));
      EXPECT_EQ(ReadAll(Out + "/" + Name(s.Sector, s.Ext)), s.Bytes) << s.Ext << " at sector " << s.Sector;
    }
    EXPECT_EQ(Outputs(), expected);
    EXPECT_EQ(FinalClaims(), M.Claimed(Mask));
  }
};

}  // namespace

TEST_F(MixedRecovery, EveryCheckedKindIsSavedWholeAroundTheFilesItIsSplitBy) {
  TMix mix = MixedImage(1, 0);
  ASSERT_EQ(mix.Saved.size(), 12u);
  mix.Build().Save(Image);
  const std::uint32_t crc = FileCrc(Image);
  OpenImage();
  Check(AllTwelve);
  EXPECT_EQ(Start(), LangText(27) + "12");
  ExpectSaved(mix, AllTwelve);
  EXPECT_EQ(Form1->StatusBar1->PanelText(0), LangText(27) + "12");
  EXPECT_EQ(FileCrc(Image), crc);
}

TEST_F(MixedRecovery, OnlyTheAviIsSavedAndTheOthersAreClaimedAroundItThenAllInASecondRun) {
  TMix mix = MixedImage(1, 0);
  mix.Build().Save(Image);
  const std::uint32_t crc = FileCrc(Image);
  OpenImage();
  Check(tsAVI);
  EXPECT_EQ(Start(), LangText(27) + "1");
  ExpectSaved(mix, tsAVI);
  // A second run over the same source starts from nothing claimed: the AVI is written again,
  // under the first free name formed from its own, and the first run's file stays.
  const auto avi = std::find_if(mix.Saved.begin(), mix.Saved.end(), [](const TSaved& S) { return S.Bit == tsAVI; });
  ASSERT_NE(avi, mix.Saved.end());
  const std::string again = LettersFor(avi->Sector * SectorBytes) + "_1.AVI";
  Check(AllTwelve);
  EXPECT_EQ(Start(), LangText(27) + "12");
  ExpectSaved(mix, AllTwelve, {again});
  EXPECT_EQ(ReadAll(Out + "/" + again), avi->Bytes);
  EXPECT_EQ(FileCrc(Image), crc);
}

// No file system is recognised; the user picks a cluster size. The files start at one sector
// of each cluster, a stray WAV and AVI at other residues: the vote keeps the files' phase.
TEST_F(MixedRecovery, VotedClusterPhaseKeepsTheFilesAndDropsStrays) {
  const struct {
    std::int64_t Spc, Phase;
  } cases[] = {{8, 3}, {2, 1}, {4, 0}, {16, 11}, {64, 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Spc << " sectors a cluster, phase " << c.Phase);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
    TMix mix = MixedImage(c.Spc, c.Phase);
    mix.Gap(1);
    const std::int64_t strayWav = mix.Sector(mix.Unit - 1) + 1;
    mix.Gap(1);
    const std::int64_t strayAvi = mix.Sector(mix.Unit - 1) + c.Spc - 1;
    mix.Gap(1);
    TImage img = mix.Build();
    img.Put(strayWav, MakeWav(3000, 90));
    img.Put(strayAvi, MakeAvi(2, 1000, 91));
    img.Save(Image);
    const std::uint32_t crc = FileCrc(Image);
    OpenImage();
    ASSERT_EQ(Form1->ComboBox3->ItemIndex(), lrRepartitioned);
    Form1->ComboBox3->Choose(lrFormatted);
    Form1->ComboBox1->Choose(ClusterItemIndex(static_cast<std::int32_t>(c.Spc), 512));
    Check(AllTwelve);
    EXPECT_EQ(Start(), LangText(27) + "12");
    EXPECT_EQ(Geometry.SectorsPerCluster, static_cast<std::uint32_t>(c.Spc));
    EXPECT_EQ(ClusterPhase, static_cast<std::uint32_t>(c.Phase));
    ExpectSaved(mix, AllTwelve);
    Form1->Button2->Click();
    EXPECT_EQ(FileCrc(Image), crc);
  }
}

// A FAT16 boot sector whose data area starts at sector 523: clusters of 4 sectors at phase 3.
TBytes Fat16BootSector() {
  TBytes b(512, 0);
  const std::pair<std::size_t, std::uint16_t> fields[] = {{11, 512}, {14, 1}, {17, 512}, {22, 245}, {510, 0xAA55}};
  for (const auto& [at, v] : fields) b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[13] = 4;
  b[16] = 2;
  std::memcpy(b.data() + 54, "FAT16   ", 8);
  return b;
}

// A recognised file system: only each cluster's first sector is scanned, no vote is held and a
// start off the clusters is never seen.
TEST_F(MixedRecovery, KnownClusterAlignmentScansClusterStartsOnly) {
  TMix mix = MixedImage(4, 3);
  mix.Gap(1);
  const std::int64_t stray = mix.Sector(mix.Unit - 1) + 1;
  mix.Gap(1);
  TImage img = mix.Build();
  img.Put(0, Fat16BootSector());
  img.Put(stray, MakeWav(3000, 92));
  img.Save(Image);
  const std::uint32_t crc = FileCrc(Image);
  OpenImage();
  ASSERT_EQ(Form1->ComboBox3->ItemIndex(), lrDeleted);
  ASSERT_EQ(Geometry.SectorsPerCluster, 4u);
  ASSERT_EQ(Geometry.ClusterAlignment, 3);
  Check(AllTwelve);
  EXPECT_EQ(Start(), LangText(27) + "12");
  EXPECT_EQ(ClusterPhase, 3u);
  ExpectSaved(mix, AllTwelve);
  EXPECT_EQ(FileCrc(Image), crc);
}

// A FAT32 boot sector: 512-byte sectors, clusters of 8, 32 reserved sectors and two FATs of
// FatSectors each, so its data area starts at 32 + 2 x FatSectors.
TBytes Fat32BootSector(std::uint32_t FatSectors, std::uint32_t TotalSectors) {
  TBytes b(512, 0);
  const std::pair<std::size_t, std::uint16_t> fields[] = {{11, 512}, {14, 32}, {510, 0xAA55}};
  for (const auto& [at, v] : fields) b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[13] = 8;
  b[16] = 2;
  Patch32(b, 32, TotalSectors);
  Patch32(b, 36, FatSectors);
  std::memcpy(b.data() + 82, "FAT32   ", 8);
  return b;
}

// A FAT32 boot sector damaged in its FAT size: the data area would start before the volume, so
// the alignment is not known and the run's vote finds the phase of the AVI at sector 64.
TEST_F(MixedRecovery, DamagedFat32BootSectorLeavesThePhaseToTheVote) {
  const TBytes boot = Fat32BootSector(0xFFFFFC1Eu, 0);
  const TBytes avi = MakeAvi(20, 3000, 93);
  TImage img(400);
  img.Put(0, boot);
  img.Put(64, avi);
  img.Save(Image);
  const std::uint32_t crc = FileCrc(Image);
  OpenImage();
  ASSERT_EQ(Form1->ComboBox3->ItemIndex(), lrDeleted);
  ASSERT_EQ(Geometry.FileSystemKind, fkFAT32);
  ASSERT_EQ(Geometry.SectorsPerCluster, 8u);
  EXPECT_EQ(Geometry.ClusterAlignment, -1);
  Check(tsAVI);
  EXPECT_EQ(Start(), LangText(27) + "1");
  EXPECT_EQ(ClusterPhase, 0u);
  EXPECT_EQ(ReadAll(Out + "/" + Name(64, ".AVI")), avi);
  EXPECT_EQ(FileCrc(Image), crc);
}

// Boot sectors whose data area would begin past the end of a 2400-sector image, at a residue that
// none of its files has: the alignment is the vote's, which keeps the AVI and the WAV.
TEST_F(MixedRecovery, DataAreaPastTheSourceLeavesThePhaseToTheVote) {
  // 32 reserved + 2 x 1201 = 2434, residue 2.
  TBytes exfat(512, 0);
  std::memcpy(exfat.data() + 3, "EXFAT   ", 8);
  Patch32(exfat, 88, 0xFFFFFFFFu);  // residue 7
  exfat[108] = 9;
  exfat[109] = 3;
  Patch16(exfat, 510, 0xAA55);
  const struct {
    const char* Name;
    TBytes Boot;
    TFileSystemKind Kind;
  } cases[] = {{"FAT32 without a total", Fat32BootSector(1201, 0), fkFAT32},
               {"FAT32 with a total of all ones", Fat32BootSector(1201, 0xFFFFFFFFu), fkFAT32},
               {"exFAT with its heap at all ones", exfat, fkExFAT}};
  const TBytes avi = MakeAvi(20, 3000, 94), wav = MakeWav(30001, 95);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
    TImage img(2400);
    img.Put(0, c.Boot);
    img.Put(64, avi);
    img.Put(2000, wav);
    img.Save(Image);
    const std::uint32_t crc = FileCrc(Image);
    OpenImage();
    ASSERT_EQ(Form1->ComboBox3->ItemIndex(), lrDeleted);
    ASSERT_EQ(Geometry.FileSystemKind, c.Kind);
    ASSERT_EQ(Geometry.SectorsPerCluster, 8u);
    EXPECT_EQ(Geometry.ClusterAlignment, -1);
    Check(tsAVI | tsWAV);
    EXPECT_EQ(Start(), LangText(27) + "2");
    EXPECT_EQ(ClusterPhase, 0u);
    EXPECT_EQ(ReadAll(Out + "/" + Name(64, ".AVI")), avi);
    EXPECT_EQ(ReadAll(Out + "/" + Name(2000, ".WAV")), wav);
    Form1->Button2->Click();
    EXPECT_EQ(FileCrc(Image), crc);
  }
}

// A boot sector of 2048-byte sectors, four a cluster.
TBytes Ntfs2048BootSector() {
  TBytes b(2048, 0);
  std::memcpy(b.data() + 3, "NTFS    ", 8);
  b[11] = 0x00, b[12] = 0x08;
  b[13] = 4;
  b[510] = 0x55, b[511] = 0xAA;
  return b;
}

// Sectors of 2048 bytes in clusters of four: every file is read, claimed and named by them.
TEST_F(MixedRecovery, LargeSectorsFromTheBootSector) {
  SectorBytes = 2048;
  TMix mix = MixedImage(4, 0, 2048);
  TImage img = mix.Build();
  img.Put(0, Ntfs2048BootSector());
  img.Save(Image);
  const std::uint32_t crc = FileCrc(Image);
  OpenImage();
  ASSERT_EQ(Geometry.BytesPerSector, 2048u);
  ASSERT_EQ(Geometry.SectorsPerCluster, 4u);
  Check(AllTwelve);
  EXPECT_EQ(Start(), LangText(27) + "12");
  ExpectSaved(mix, AllTwelve);
  EXPECT_EQ(FileCrc(Image), crc);
}

// A range from the ASF's first sector to the sector before the TS: the files that lie wholly in it
// come out, nothing before or after it is claimed.
TEST_F(MixedRecovery, RangeBoundsTheScanAndTheCarves) {
  TMix mix = MixedImage(1, 0);
  mix.Build().Save(Image);
  auto startOf = [&](const char* Ext) {
    return std::find_if(mix.Saved.begin(), mix.Saved.end(), [Ext](const TSaved& s) { return std::string(s.Ext) == Ext; })->Sector;
  };
  const std::int64_t first = startOf(".ASF"), last = startOf(".TS") - 1;
  OpenImage();
  Check(AllTwelve);
  Form1->Edit3->SetText(std::to_string(first));
  Form1->Edit4->SetText(std::to_string(last));
  EXPECT_EQ(Start(), LangText(27) + "8");
  TMix inRange = mix;
  std::erase_if(inRange.Saved, [&](const TSaved& s) { return s.Sector < first || s.Sector > last; });
  std::erase_if(inRange.Writes, [&](const TMix::TWrite& w) { return w.At < first || w.At > last; });
  ExpectSaved(inRange, AllTwelve);
}

// A range that ends inside each video or audio file in turn: no carve claims or writes past it.
TEST_F(MixedRecovery, NoCarveRunsPastTheRangeEnd) {
  TMix mix = MixedImage(1, 0);
  mix.Build().Save(Image);
  OpenImage();
  Check(AllTwelve);
  for (const TSaved& v : mix.Saved) {
    const std::int64_t last = v.Sector + SectorsOf(v.Bytes.size()) / 2;
    SCOPED_TRACE(testing::Message() << v.Ext << " cut at sector " << last);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
    Form1->Edit4->SetText(std::to_string(last));
    Start();
    const auto claims = FinalClaims();
    ASSERT_FALSE(claims.empty());
    EXPECT_LE(*claims.rbegin(), last);
    for (const auto& e : std::filesystem::directory_iterator(Out)) {
      const auto file = std::find_if(mix.Saved.begin(), mix.Saved.end(), [&](const TSaved& s) {
        return Name(s.Sector, s.Ext) == e.path().filename().string();
      });
      ASSERT_NE(file, mix.Saved.end()) << e.path();
      EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(e.path())), (last + 1 - file->Sector) * 512)
          << e.path();
    }
  }
}

// Files written one after another: an MPG with no end code runs straight into a VOB's first pack.
TEST_F(MixedRecovery, MpgWrittenRightBeforeAVobComesOutWhole) {
  TMix m(1, 0, 512);
  m.Gap(2);
  std::vector<TPackPlan> packs;
  for (int i = 0; i < 10; ++i) packs.push_back({i * 1200, 2048});
  const TBytes mpg = MakeProgramStream(false, packs, false, 5), vob = MakeVob(8, 0, 3600, 6);
  m.Save(".MPG", tsMPG, mpg, m.Put(mpg, tsMPG));
  m.Save(".VOB", tsVOB, vob, m.Put(vob, tsVOB));
  m.Gap(2);
  m.Build().Save(Image);
  OpenImage();
  Check(AllTwelve);
  EXPECT_EQ(Start(), LangText(27) + "2");
  ExpectSaved(m, AllTwelve);
}

namespace {

// Motion-JPEG clips with PCM sound, made with an encoder (tests/fixtures/media): each holds a
// frame that starts on a 4 KiB boundary of the file, so on a sector start and, on the FAT32 card,
// on a cluster start. The scan finds that frame as a JPEG.
struct TClip {
  const char* Name;
  const char* File;
  const char* Ext;
  std::uint32_t Bit;
  std::size_t FrameAt;
};
const TClip Clips[] = {{"Avi", "mjpeg-pcm.avi", ".AVI", tsAVI, 16384},
                       {"Mov", "mjpeg-pcm.mov", ".MOV", tsMOV, 139264},
                       {"MovMoovFirst", "mjpeg-pcm-moov-first.mov", ".MOV", tsMOV, 45056}};

// A raw card, its partition lost (one sector a cluster, no alignment known), or a FAT32 card of
// 4 KiB clusters whose data area starts at sector 234 (phase 2).
struct TCard {
  const char* Name;
  bool Fat32;
};
const TCard Cards[] = {{"RawCard", false}, {"Fat32Card", true}};
void PrintTo(const TClip& C, std::ostream* Os) { *Os << C.File; }
void PrintTo(const TCard& C, std::ostream* Os) { *Os << C.Name; }

constexpr std::uint32_t Fat32FatSectors = 101;

struct MjpegRecovery : MixedRecovery, ::testing::WithParamInterface<std::tuple<TClip, TCard>> {
  const TClip& Clip = std::get<0>(GetParam());
  const TCard& Card = std::get<1>(GetParam());
  TBytes ClipBytes = MediaFixture(Clip.File);

  // Units of one cluster from the card's first data sector.
  TMix Layout() const {
    TMix m(Card.Fat32 ? 8 : 1, Card.Fat32 ? (32 + 2 * Fat32FatSectors) % 8 : 0, 512);
    if (Card.Fat32) m.Gap(static_cast<int>((32 + 2 * Fat32FatSectors) / 8));
    m.Gap(3);
    return m;
  }
  // Saves the image, opens it as the user does and starts with the clip's box checked; the text
  // of the final box.
  std::string Run(TMix& M) {
    M.Gap(3);
    TImage img = M.Build();
    if (Card.Fat32) img.Put(0, Fat32BootSector(Fat32FatSectors, static_cast<std::uint32_t>(img.Sectors())));
    img.Save(Image);
    const std::uint32_t crc = FileCrc(Image);
    OpenImage();
    EXPECT_EQ(Geometry.ClusterAlignment, Card.Fat32 ? static_cast<std::int32_t>(M.Phase) : -1);
    EXPECT_EQ(Geometry.SectorsPerCluster, static_cast<std::uint32_t>(M.Spc));
    Check(Clip.Bit);
    const std::string text = Start();
    EXPECT_EQ(FileCrc(Image), crc);
    return text;
  }
};

struct MjpegAviGap : MjpegRecovery {};

std::string ClipCardName(const testing::TestParamInfo<std::tuple<TClip, TCard>>& Info) {
  return std::string(std::get<0>(Info.param).Name) + "On" + std::get<1>(Info.param).Name;
}

}  // namespace

// The clip's frame on a sector (a cluster) start is found as a JPEG and walked before the clip:
// it is left to the clip, which comes out whole; the photo beside it is still claimed.
TEST_P(MjpegRecovery, ClipBesideAPhotoComesOutWhole) {
  ASSERT_EQ(ClipBytes[Clip.FrameAt], 0xFF);
  ASSERT_EQ(ClipBytes[Clip.FrameAt + 1], 0xD8);
  TMix m = Layout();
  m.Put(pics::MakeJpeg(2000, 20000, 9));
  m.Gap(2);
  m.Save(Clip.Ext, Clip.Bit, ClipBytes, m.Put(ClipBytes, Clip.Bit));
  EXPECT_EQ(Run(m), LangText(27) + "1");
  ExpectSaved(m, Clip.Bit);
}

// A photo in the gap between two pieces of an AVI is claimed, and the AVI goes on after it; the
// AVI's own frame, after the gap or before it, is still left to it.
TEST_P(MjpegAviGap, PhotoBetweenTheClipsPiecesIsClaimedAndSkipped) {
  for (const std::int64_t splitBytes : {10240, 24576}) {
    SCOPED_TRACE(testing::Message() << "split at byte " << splitBytes);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
    TMix m = Layout();
    const std::int64_t split = splitBytes / (m.Spc * 512);
    const auto at = m.PutAround(ClipBytes, Clip.Bit, {{split, m.File(pics::MakeJpeg(1000, 8000, 5))}});
    m.Save(Clip.Ext, Clip.Bit, ClipBytes, at[0]);
    EXPECT_EQ(Run(m), LangText(27) + "1");
    ExpectSaved(m, Clip.Bit);
    Form1->Button2->Click();
  }
}

INSTANTIATE_TEST_SUITE_P(MotionJpeg, MjpegRecovery, ::testing::Combine(::testing::ValuesIn(Clips), ::testing::ValuesIn(Cards)),
                         ClipCardName);
INSTANTIATE_TEST_SUITE_P(MotionJpeg, MjpegAviGap, ::testing::Combine(::testing::Values(Clips[0]), ::testing::ValuesIn(Cards)),
                         ClipCardName);

namespace {

struct OpenDmlAvi : MjpegRecovery {};

}  // namespace

// The AVIX chunks after the first RIFF chunk are the same file's: it is saved whole and counted,
// its second chunk's header at a sector (on FAT32, a cluster) start after a photo, inside a sector,
// or split between two sectors with the photo between them; the plain AVIs beside it stay as they
// are.
TEST_P(OpenDmlAvi, AvixChunksAreSavedWithTheAviBeforeThem) {
  const std::int64_t unitBytes = (Card.Fat32 ? 8 : 1) * 512;
  const struct {
    const char* Name;
    std::int64_t FirstBytes;
    std::int64_t PhotoAfterUnits;  // 0: none
  } cases[] = {{"at a sector start, after a photo", 30 * unitBytes, 30},
               {"inside a sector", 30 * unitBytes + 200, 0},
               {"split by a photo", 30 * unitBytes - 6, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
    const TBytes avi = MakeOpenDmlAvi(static_cast<std::size_t>(c.FirstBytes), {6, 9}, 40);
    const TBytes before = MakeAvi(6, 2000, 41), after = MakeAvi(7, 2100, 42);
    TMix m = Layout();
    m.Save(".AVI", tsAVI, before, m.Put(before, tsAVI));
    m.Gap(1);
    std::vector<std::pair<std::int64_t, TMix::TInner>> inside;
    if (c.PhotoAfterUnits) inside.push_back({c.PhotoAfterUnits, m.File(pics::MakeJpeg(500, 3000, 7))});
    m.Save(".AVI", tsAVI, avi, m.PutAround(avi, tsAVI, inside)[0]);
    m.Save(".AVI", tsAVI, after, m.Put(after, tsAVI));
    EXPECT_EQ(Run(m), LangText(27) + "3");
    ExpectSaved(m, tsAVI);
    Form1->Button2->Click();
  }
}

INSTANTIATE_TEST_SUITE_P(OpenDml, OpenDmlAvi, ::testing::Combine(::testing::Values(Clips[0]), ::testing::ValuesIn(Cards)),
                         ClipCardName);
