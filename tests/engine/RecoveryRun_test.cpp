// The recovery run without windows: input checks, scan, vote, passes, flags and the end.
#include "engine/RecoveryRun.h"

#include "engine/CarveSupport.h"
#include "source/SEShare.h"
#include "support/MediaFiles.h"
#include "support/RecoveryKit.h"
#include "support/ScriptedModal.h"
#include "support/StreamKit.h"
#include "support/TempDir.h"

#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kit;

namespace {

// A progress dialog that remembers what the run did to it.
struct TRecordingView : TProgressView {
  std::string Labels[4], Caption, Font;
  std::vector<std::string> Log;  // every label write, as "L<n>=<text>"
  bool Visible = false;
  int Shows = 0;
  bool FailShow = false;
  void SetFontName(const std::string& Name) override { Font = Name; }
  void SetCaption(const std::string& Text) override { Caption = Text; }
  void SetLabel(int Label, const std::string& Text) override {
    Labels[Label - 1] = Text;
    Log.push_back("L" + std::to_string(Label) + "=" + Text);
  }
  std::string GetLabel(int Label) const override { return Labels[Label - 1]; }
  void SetLabelLeftJustified(int) override {}
  void SetButtonCaption(int, const std::string&) override {}
  void Show() override {
    if (FailShow) throw Exception("the dialog failed");
    Visible = true, ++Shows;
  }
  void Close() override { Visible = false; }
};

struct RecoveryRun : ::testing::Test {
  TTempDir Dir;
  std::string Image = Dir / "src.img";
  std::string Out = Dir / "out";
  TNumberedTexts Texts;
  TRecordingView Form2Face, Form3Face;
  TFakeMain Main;
  std::unique_ptr<TOpenSource> Source;
  std::uint32_t Crc = 0;
  std::uint32_t SavedSelection = TypeSelection;

  void SetUp() override {
    std::filesystem::create_directory(Out);
    SetProgressViews(&Form2Face, &Form3Face);
    Main.Folder = Out;
    TypeSelection = tsAVI | tsWAV;
  }
  void TearDown() override {
    SetProgressViews(nullptr, nullptr);
    Source.reset();
    TypeSelection = SavedSelection;
    TestHooks::ClearWriteLimit();
    TestHooks::ClearFailingCalls();
    if (Crc) {
      EXPECT_EQ(FileCrc(Image), Crc) << "the source changed";
    }
    EXPECT_EQ(UsedSectorMap, nullptr);
    EXPECT_EQ(FoundCount, 0);
  }
  void Open(const TImage& Img, std::uint32_t SectorsPerCluster = 1, std::int32_t Alignment = -1) {
    Img.Save(Image);
    Crc = FileCrc(Image);
    Source = std::make_unique<TOpenSource>(Image, 512, SectorsPerCluster, Alignment);
    Main.Start = "0";
    Main.End = std::to_string(Geometry.LastSector);
  }
  std::string Output(std::int64_t Sector, const char* Ext) { return Out + "/" + LettersFor(Sector * 512) + Ext; }
  std::size_t OutputCount() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(Out), {}));
  }
  // Runs and returns the end message (caption and text).
  std::pair<std::string, std::string> Run() {
    ScriptedModal modal;
    RunRecovery(Main);
    if (!modal.Last()) return {};
    return {modal.Last()->Caption, modal.Last()->Text};
  }
};

}  // namespace

TEST_F(RecoveryRun, InputChecksRefuseBeforeAnythingIsTouched) {
  TImage img(100);
  Open(img);
  struct TCase {
    std::uint32_t Selection;
    std::string Folder, Start, End;
    const char* Text;
    int Focus;
  } cases[] = {
      {0, "", "x", "-5", "T20:", 0},
      {tsAVI, "", "0", "99", "T21:", 1},
      {tsAVI, Dir / "none", "0", "99", "T21:", 1},
      {tsAVI, Out, "abc", "99", "T23:", 0},
      {tsAVI, Out, "0", "100", "T23:", 0},
      {tsAVI, Out, "50", "49", "T23:", 0},
      {tsAVI, Out, "-1", "10", "T23:", 0},
  };
  for (const TCase& c : cases) {
    TypeSelection = c.Selection;
    Main = TFakeMain{};
    Main.Folder = c.Folder, Main.Start = c.Start, Main.End = c.End;
    const auto [caption, text] = Run();
    EXPECT_EQ(caption, "T17:") << c.Text;
    EXPECT_EQ(text, c.Text);
    EXPECT_EQ(Main.Focused, c.Focus) << c.Text;
    EXPECT_EQ(Main.Hidden, 0);
    EXPECT_EQ(Form3Face.Shows, 0);
  }
  // The folder on the opened device.
  struct stat st {};
  ASSERT_EQ(stat(Out.c_str(), &st), 0);
  SourceDrive = st.st_dev;
  Main = TFakeMain{};
  Main.Folder = Out, Main.End = "99";
  EXPECT_EQ(Run().second, "T22:");
  EXPECT_EQ(Main.Focused, 1);
  // RangeEnd = LastSector is accepted: the run goes to its end.
  SourceDrive = ~std::uint64_t{0};
  EXPECT_EQ(Run(), std::make_pair(std::string("T29:"), std::string("T27:0")));
  EXPECT_EQ(Main.Hidden, 1);
  EXPECT_EQ(Main.Shown, 1);
  EXPECT_EQ(Main.Status, "T27:0");
}

TEST_F(RecoveryRun, DeletedAviAndWavComeBackByteForByte) {
  TImage img(3000);
  const TBytes avi = MakeAvi(60, 9001, 11), wav = MakeWav(150001, 12), other = MakeWav(7000, 13);
  img.Put(100, avi);
  img.Put(1500, wav);
  img.Put(2500, MakeRiffHeader("ACON", 4000));
  img.Put(2604, MakeRiffHeader("CDXA", 4000));  // DAT not checked: claimed only
  img.Put(2701, other);
  Open(img, 8, 4);  // every cluster starts at a sector 4 mod 8
  const auto [caption, text] = Run();
  EXPECT_EQ(caption, "T29:");
  EXPECT_EQ(text, "T27:2");
  EXPECT_EQ(ReadAll(Output(100, ".AVI")), avi);
  EXPECT_EQ(ReadAll(Output(1500, ".WAV")), wav);
  // 2701 is no cluster start, so the scan never read it.
  EXPECT_EQ(OutputCount(), 2u);
  EXPECT_EQ(ClusterPhase, 4u);
  EXPECT_EQ(SavedCount, 2u);
  EXPECT_EQ(Form3Face.Labels[2], "T52:2");
  EXPECT_FALSE(Form2Face.Visible);
  EXPECT_FALSE(Form3Face.Visible);
  // The dialogs' captions and the source they name; a known alignment holds no vote.
  EXPECT_EQ(Form3Face.Caption, "T49:");
  EXPECT_EQ(Form3Face.Labels[3], "T77:" + Image);
  EXPECT_EQ(Form2Face.Caption, "T24:");
  EXPECT_EQ(Form2Face.Labels[3], "T77:" + Image);
  EXPECT_EQ(Form2Face.Font, "TestFont");
}

TEST_F(RecoveryRun, OneSectorRangeScansExactlyThatSector) {
  TImage img(64);
  img.Put(9, MakeRiffHeader("WAVE", 100));
  img.Put(10, MakeRiffHeader("WAVE", 100));
  Open(img);
  Main.Start = Main.End = "10";
  EXPECT_EQ(Run().second, "T27:1");
  EXPECT_EQ(std::filesystem::file_size(Output(10, ".WAV")), 108u);
  EXPECT_EQ(OutputCount(), 1u);
}

TEST_F(RecoveryRun, FatDirectoryMarksTheRestOfItsClusterAndKeepsFilesOut) {
  TImage img(200);
  // Clusters of 4 from sector 0: a directory at 40 takes 40..43.
  Open(img, 4, 0);
  ASSERT_TRUE(AllocateUsedSectorMap(Geometry.LastSector));
  ClusterPhase = 0;
  DispatchEntry(0, skFATDirectory, 40, Out + "/");
  EXPECT_EQ(UsedSectorMap[1], 0xFu << 8);
  DispatchEntry(0, skFATDirectory, 47, Out + "/");  // the last of its cluster: itself only
  EXPECT_EQ(UsedSectorMap[1], 0xFu << 8 | 1u << 15);
  ReleaseUsedSectorMap();
}

TEST_F(RecoveryRun, VoteExamples) {
  struct TCase {
    std::vector<std::pair<std::int64_t, TSectorKind>> Entries;
    std::uint32_t Phase;
    std::int64_t Kept;
  } cases[] = {
      {{{9, skJPEGOther}, {10, skAVI}}, 2, 1},                     // 1.0 at 2 beats 0.5 at 1
      {{{9, skJPEGOther}, {10, skAVI}, {17, skJPEGOther}}, 1, 2},  // a tie goes to the smaller
      {{{3, skTSPacket}, {8, skTSPacket}, {13, skTSPacket}}, 0, 1},  // no vote: phase 0
      {{{5, skGIF}, {12, skMPEG2Pack}, {20, skMPEG2Pack}}, 5, 1},  // GIF votes, packs do not
      {{}, 0, 0},
  };
  for (const TCase& c : cases) {
    ClearFoundList();
    for (const auto& [s, k] : c.Entries) AddFound(s, k);
    EXPECT_EQ(VoteClusterPhase(8), c.Phase);
    EXPECT_EQ(FoundCount, c.Kept);
    for (std::int64_t i = 0; i < FoundCount; ++i) {
      EXPECT_EQ(FoundSectors[static_cast<std::size_t>(i)] % 8, c.Phase);
      if (i > 0) {
        EXPECT_LT(FoundSectors[static_cast<std::size_t>(i - 1)], FoundSectors[static_cast<std::size_t>(i)]);
      }
    }
  }
  ClearFoundList();
}

// The vote, the drop and the compaction show where they are every 1024 entries, no more often.
TEST_F(RecoveryRun, VoteLabelsEvery1024Entries) {
  ClearFoundList();
  for (std::int64_t i = 0; i < 3000; ++i) AddFound(i, i % 2 ? skAVI : skJPEGOther);
  EXPECT_EQ(VoteClusterPhase(2), 1u);
  EXPECT_EQ(FoundCount, 1500);
  std::vector<std::string> expected;
  auto label = [&](std::int64_t Sector, std::int64_t Done) {
    expected.push_back("L1=T50:" + std::to_string(Sector));
    expected.push_back("L2=T51:" + FormatPercent(Done, 3000));
  };
  for (int round = 0; round < 2; ++round)  // the vote, then the drop: from the last entry down
    for (std::int64_t i : {2048, 1024, 0}) label(i, 2999 - i);
  for (std::int64_t i : {1, 1025, 2049}) label(i, i);  // the first kept entry at or after each
  EXPECT_EQ(Form3Face.Log, expected);
  ClearFoundList();
}

TEST_F(RecoveryRun, UndeterminedAlignmentVotesAndDropsOffPhaseStarts) {
  TImage img(400);
  const TBytes a = MakeWav(3000, 21), b = MakeWav(3000, 22), c = MakeWav(3000, 23);
  img.Put(10, a);   // residue 2
  img.Put(106, b);  // residue 2
  img.Put(203, c);  // residue 3: dropped
  Open(img, 8, -1);
  EXPECT_EQ(Run().second, "T27:2");
  EXPECT_EQ(ClusterPhase, 2u);
  EXPECT_EQ(Form3Face.Caption, "T10:");  // the vote's own caption
  EXPECT_EQ(ReadAll(Output(10, ".WAV")), a);
  EXPECT_EQ(ReadAll(Output(106, ".WAV")), b);
  EXPECT_EQ(OutputCount(), 2u);
}

// The scan shows each hit and every 256th miss, counting on over hits; a sector that neither
// read delivers counts for nothing; one the window cannot give is read on its own.
TEST_F(RecoveryRun, ScanProgressAtHitsAndEvery256thMissWithDirectReadFallback) {
  TImage img(1000);
  img.Put(300, MakeRiffHeader("WAVE", 100));
  img.Put(301, MakeRiffHeader("WAVE", 100));
  img.Put(650, MakeRiffHeader("WAVE", 100));  // its window reaches the unreadable sector
  img.Put(660, MakeRiffHeader("ACON", 100));  // stored, not counted
  Open(img);
  TestHooks::AddUnreadableRange(Image, 700 * 512, 701 * 512);
  std::vector<std::string> seen;
  const std::uint64_t readsBefore = TestHooks::ReadFileCalls();
  std::uint64_t scanReads = 0;
  TPumpHook hook([&] {
    if (!Form3Face.Visible) return;
    seen.push_back(Form3Face.Labels[0] + " " + Form3Face.Labels[2]);
    scanReads = TestHooks::ReadFileCalls() - readsBefore;
  });
  Run();
  TestHooks::ClearUnreadableRanges();
  // Up to sector 772: fills at 0, 128, .. 512, the failed fill at 640, sectors 640 to 701 each
  // on its own (700 is the bad one, 701 the first read whole after it), a fill at 702. The fills
  // that would still reach sector 700 are not tried again for every sector before it.
  EXPECT_EQ(scanReads, 69u);
  // Misses: 0..299, 302..649, 651..659, 661..699, then 701.. (the 768th is sector 772).
  const std::vector<std::string> expected = {"T50:0 ",       "T50:255 T52:0", "T50:300 T52:1", "T50:301 T52:2",
                                             "T50:513 T52:2", "T50:650 T52:3", "T50:660 T52:3", "T50:772 T52:3"};
  EXPECT_EQ(seen, expected);
}

// A sector read where it lies in the window is classified as its zero-padded copy is: the first
// byte of the next sector is no 17th directory entry.
TEST_F(RecoveryRun, ScanClassifiesEachSectorOnItsOwn) {
  TImage img(64);
  TBytes dir(512, 0);
  const std::string entry = "MOVIE   AVI\x20";
  std::memcpy(dir.data(), entry.data(), entry.size());
  dir[24] = 0xCF, dir[25] = 0x30;  // 15 June 2004
  img.Put(20, dir);
  ASSERT_NE(img.Bytes[21 * 512], 0);
  Open(img);
  std::vector<std::pair<std::uint32_t, int>> found;
  TPumpHook hook([&] {
    if (Form2Face.Visible && found.empty())
      for (std::int32_t i = 0; i < FoundCount; ++i) found.emplace_back(FoundSectors[i], FoundKinds[i]);
  });
  Run();
  EXPECT_EQ(found, (std::vector<std::pair<std::uint32_t, int>>{{20, skFATDirectory}}));
}

// Passes A and B go from the highest entry down, pass C from the lowest up; each shows its
// share done before the entry and the entry's sector.
TEST_F(RecoveryRun, PassOrderAndPercentages) {
  TImage img(64);
  for (int s : {10, 20, 30, 40}) img.Put(s, MakeRiffHeader("WAVE", 100));
  Open(img);
  std::vector<std::string> seen;
  TPumpHook hook([&] {
    if (!Form2Face.Visible) return;
    const std::string now = Form2Face.Labels[2] + " " + Form2Face.Labels[1];
    if (seen.empty() || seen.back() != now) seen.push_back(now);
  });
  EXPECT_EQ(Run().second, "T27:4");
  const std::vector<std::string> down = {"T41:40 T65:0%", "T41:30 T65:25%", "T41:20 T65:50%", "T41:10 T65:75%"};
  std::vector<std::string> expected = {"T41: T65:"};
  expected.insert(expected.end(), down.begin(), down.end());
  expected.insert(expected.end(), down.begin(), down.end());
  for (const char* up : {"T41:10 T65:0%", "T41:20 T65:25%", "T41:30 T65:50%", "T41:40 T65:75%"})
    expected.push_back(up);
  EXPECT_EQ(seen, expected);
  // The count of files saved follows every entry of every pass.
  std::vector<std::string> saved;
  for (const std::string& write : Form2Face.Log)
    if (write.rfind("L1=", 0) == 0) saved.push_back(write.substr(3));
  std::vector<std::string> counts = {"T25:", "T25:1", "T25:2", "T25:3"};
  counts.insert(counts.end(), 9, "T25:4");
  EXPECT_EQ(saved, counts);
}

// A kind goes to its pass's routine: saved when its box is checked, else claimed only, or in
// pass C not called at all.
TEST_F(RecoveryRun, DispatchByKindPassAndSelection) {
  TImage img(600);
  const TBytes mpg = MakeProgramStream(false, {{0, 2324}, {1200, 2324}, {2400, 20000}}, true);
  img.Put(10, MakeRiffHeader("ACON", 4000));
  img.Put(30, MakeWav(3000, 61));
  img.Put(100, mpg);
  img.Put(300, MakeVob(6));
  Open(img);
  struct TCase {
    int Pass;
    TSectorKind Kind;
    std::int64_t Sector;
    std::uint32_t Selection;
    bool Claims;
    const char* Saved;  // the output's extension, or null
  } cases[] = {
      {0, skACON, 10, tsAVI | tsWAV | tsDAT, true, nullptr},
      {1, skACON, 10, tsAVI | tsWAV | tsDAT, false, nullptr},
      {0, skWAV, 30, tsWAV, true, ".WAV"},
      {0, skWAV, 30, tsAVI, true, nullptr},
      {2, skWAV, 30, tsWAV, false, nullptr},
      {0, skMPEG1Start, 100, tsMPG, true, ".MPG"},
      {0, skMPEG1Start, 100, tsAVI, true, nullptr},
      {2, skMPEG1Pack, 100, tsMPG, true, ".MPG"},
      {2, skMPEG1Pack, 100, tsAVI, false, nullptr},
      {0, skMPEG1Pack, 100, tsMPG, false, nullptr},
      {2, skMPEG2Pack, 300, tsVOB, true, ".VOB"},
      {2, skMPEG2Pack, 300, tsMPG, false, nullptr},
      {0, skGIF, 30, tsWAV, false, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "pass " << c.Pass << " kind " << int{c.Kind} << " selection " << c.Selection);
    TypeSelection = c.Selection;
    {
      TMapScope map;
      DispatchEntry(c.Pass, c.Kind, c.Sector, Out + "/");
      EXPECT_EQ(SectorMarked(c.Sector) != 0, c.Claims);
      EXPECT_EQ(MarkedCount() > 0, c.Claims);
    }
    EXPECT_EQ(OutputCount(), c.Saved ? 1u : 0u);
    if (c.Saved) {
      EXPECT_TRUE(std::filesystem::exists(Output(c.Sector, c.Saved)));
    }
    std::filesystem::remove_all(Out);
    std::filesystem::create_directory(Out);
  }
}

// A taken start sector calls no routine, but a FAT directory's cluster is marked whatever was
// marked before.
TEST_F(RecoveryRun, TakenStartSectorCallsNothingButADirectoryStillMarksItsCluster) {
  TImage img(64);
  img.Put(30, MakeWav(3000, 62));
  Open(img, 8, 0);
  TypeSelection = tsWAV;
  TMapScope map;
  MarkSector(30);
  DispatchEntry(0, skWAV, 30, Out + "/");
  EXPECT_EQ(MarkedCount(), 1);
  EXPECT_EQ(OutputCount(), 0u);
  MarkSector(10);
  DispatchEntry(0, skFATDirectory, 10, Out + "/");
  for (std::int64_t s = 10; s < 16; ++s) EXPECT_TRUE(SectorMarked(s)) << s;
  EXPECT_EQ(MarkedCount(), 7);
}

TEST_F(RecoveryRun, CancelEndsTheScanAndThePassesCarveWhatWasFound) {
  TImage img(5000);
  const TBytes a = MakeWav(5000, 31);
  img.Put(10, a);
  img.Put(4000, MakeWav(5000, 32));
  Open(img);
  int closeRefusals = 0;
  TPumpHook hook([&] {
    // Cancel once the scan is past sector 1000.
    if (Form3Face.Visible && CancelFlag == 0 && Form3Face.Labels[0].size() > 4 &&
        std::stoll(Form3Face.Labels[0].substr(4)) > 1000) {
      CancelFlag = 1;
      ++closeRefusals;
    }
  });
  EXPECT_EQ(Run().second, "T27:1");
  EXPECT_EQ(closeRefusals, 1);
  EXPECT_EQ(ReadAll(Output(10, ".WAV")), a);
  EXPECT_EQ(OutputCount(), 1u);
  EXPECT_EQ(CancelFlag, 1);
}

TEST_F(RecoveryRun, StopEndsEveryPassPauseHoldsThem) {
  TImage img(2000);
  for (int i = 0; i < 5; ++i) img.Put(100 + i * 300, MakeWav(10000, 40 + i));
  Open(img);
  // Stop after the first file of pass A (the highest sector): one file saved.
  {
    TPumpHook hook([&] {
      if (Form2Face.Visible && SavedCount == 1) RunState = rsStop;
    });
    EXPECT_EQ(Run().second, "T27:1");
    EXPECT_TRUE(std::filesystem::exists(Output(1300, ".WAV")));
    EXPECT_EQ(OutputCount(), 1u);
  }
  std::filesystem::remove_all(Out);
  std::filesystem::create_directory(Out);
  // Pause after the first file, polled while paused, released after 20 polls: all five saved.
  int pausedPolls = 0;
  {
    TPumpHook hook([&] {
      if (!Form2Face.Visible) return;
      if (RunState == rsPause && ++pausedPolls == 20) RunState = rsRun;
      if (SavedCount == 1 && pausedPolls == 0) RunState = rsPause;
    });
    EXPECT_EQ(Run().second, "T27:5");
  }
  EXPECT_EQ(pausedPolls, 20);
  EXPECT_EQ(OutputCount(), 5u);
  // Stop while paused ends the passes too.
  std::filesystem::remove_all(Out);
  std::filesystem::create_directory(Out);
  {
    TPumpHook hook([&] {
      if (Form2Face.Visible && SavedCount == 2 && RunState == rsRun) RunState = rsPause;
      if (RunState == rsPause && ++pausedPolls > 30) RunState = rsStop;
    });
    EXPECT_EQ(Run().second, "T27:2");
  }
  RunState = rsRun;
}

TEST_F(RecoveryRun, FullOutputDiskIsAskedAboutAndCountsOnlyWholeFiles) {
  TImage img(1000);
  const TBytes small = MakeWav(20000, 51), big = MakeWav(200000, 52);
  img.Put(10, small);
  img.Put(300, big);
  img.Put(800, MakeWav(20000, 53));
  Open(img);
  TestHooks::SetWriteLimit(Out, 100000);
  ScriptedModal modal;
  modal.Answer(IDIGNORE);
  RunRecovery(Main);
  ASSERT_EQ(modal.Count(), 2u);
  EXPECT_EQ(modal.Requests()[0].Text, "T28:" + Output(300, ".WAV"));
  EXPECT_EQ(modal.Last()->Text, "T27:2");
  EXPECT_EQ(ReadAll(Output(10, ".WAV")), small);
  EXPECT_EQ(ReadAll(Output(300, ".WAV")), Head(big, 65536));  // the runs written before the refusal
  EXPECT_EQ(OutputCount(), 3u);
}

// Two recoveries into one folder (a second try, a copy of the card beside the card): the first
// run's files stay as they were, the second run's are there too, under the first free names
// formed from theirs (a third run's after those). A WAV and an MP4 written as they are carved, a
// TS saved from memory.
TEST_F(RecoveryRun, SecondRunIntoTheSameFolderKeepsTheFirstRunsFiles) {
  TypeSelection = tsWAV | tsMP4 | tsTS;
  const auto image = [](std::uint32_t Seed) {
    TImage img(3000, 512, Seed);
    img.Put(10, MakeWav(20001, Seed));
    img.Put(100, MakeIsoMedia("mp42", 1000 + Seed, 300000));
    img.Put(1500, MakeTs(900, Seed));
    return img;
  };
  const std::vector<std::pair<std::int64_t, const char*>> outputs = {{10, ".WAV"}, {100, ".MP4"}, {1500, ".TS"}};
  std::vector<std::uint32_t> first;
  Open(image(1));
  EXPECT_EQ(Run().second, "T27:3");
  for (const auto& [sector, ext] : outputs) first.push_back(FileCrc(Output(sector, ext)));
  Source.reset();
  const TImage second = image(2);
  Open(second);
  EXPECT_EQ(Run().second, "T27:3");
  EXPECT_EQ(Run().second, "T27:3");
  EXPECT_EQ(OutputCount(), 9u);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const auto& [sector, ext] = outputs[i];
    SCOPED_TRACE(ext);
    const std::string stem = Out + "/" + LettersFor(sector * 512);
    EXPECT_EQ(FileCrc(Output(sector, ext)), first[i]);
    const TBytes again = ReadAll(stem + "_1" + ext);
    ASSERT_FALSE(again.empty());
    EXPECT_NE(FileCrc(stem + "_1" + ext), first[i]);
    EXPECT_EQ(ReadAll(stem + "_2" + ext), again);
    EXPECT_TRUE(std::equal(again.begin(), again.end(), second.Bytes.begin() + sector * 512));
  }
}

// A cut to length, a flush to the storage or a close that fails for one file of three is a failed
// save of that file: asked about with the save's question, its part kept and never counted, and
// the run goes on with the others. Retry, once the storage takes it again, writes the file whole
// under its own name. A WAV cut when longer than its RIFF length, an MP4 always cut, a TS saved
// from memory (nothing to cut).
TEST_F(RecoveryRun, FailedCutFlushOrCloseIsAFailedSaveOfThatFileAlone) {
  TypeSelection = tsWAV | tsMP4 | tsTS;
  TImage img(3000);
  const TBytes wav = MakeWav(20001, 71), mp4 = MakeIsoMedia("mp42", 1000, 300000), ts = MakeTs(900, 72);
  img.Put(10, wav);
  img.Put(100, mp4);
  img.Put(1500, ts);
  Open(img);
  struct TFile {
    std::int64_t Sector;
    const char* Ext;
    const TBytes& Bytes;
  };
  const TFile files[] = {{10, ".WAV", wav}, {100, ".MP4", mp4}, {1500, ".TS", ts}};
  struct TCase {
    std::uint32_t Call;
    std::size_t File;
  };
  const TCase cases[] = {{TestHooks::FailCut, 0}, {TestHooks::FailCut, 1}, {TestHooks::FailSync, 0},
                         {TestHooks::FailSync, 2}, {TestHooks::FailClose, 1}, {TestHooks::FailClose, 2}};
  for (const TCase& c : cases) {
    for (const int answer : {IDIGNORE, IDRETRY}) {
      SCOPED_TRACE("call " + std::to_string(c.Call) + " file " + std::to_string(c.File) + " answer " +
                   std::to_string(answer));
      std::filesystem::remove_all(Out);
      std::filesystem::create_directory(Out);
      const TFile& failing = files[c.File];
      TestHooks::SetFailingCalls(Out + "/" + LettersFor(failing.Sector * 512), c.Call);
      std::vector<std::string> questions;
      ScriptedModal modal;
      modal.AnswerWith([&](const TModalRequest& r) {
        if (r.Buttons != MB_ABORTRETRYIGNORE) return TModalAnswer{IDOK, {}};
        questions.push_back(r.Text);
        if (answer == IDRETRY) TestHooks::ClearFailingCalls();
        return TModalAnswer{answer, {}};
      });
      RunRecovery(Main);
      TestHooks::ClearFailingCalls();
      ASSERT_NE(modal.Last(), nullptr);
      EXPECT_EQ(questions, std::vector<std::string>{"T28:" + Output(failing.Sector, failing.Ext)});
      EXPECT_EQ(modal.Last()->Text, answer == IDRETRY ? "T27:3" : "T27:2");
      EXPECT_EQ(OutputCount(), 3u);
      for (const TFile& f : files) {
        const TBytes out = ReadAll(Output(f.Sector, f.Ext));
        if (&f != &failing || answer == IDRETRY) {
          EXPECT_EQ(out, f.Bytes) << f.Ext;
        } else {
          // The part written: all of it, and for a refused cut the sectors past the end too.
          ASSERT_GE(out.size(), f.Bytes.size()) << f.Ext;
          EXPECT_EQ(Head(out, f.Bytes.size()), f.Bytes) << f.Ext;
        }
      }
    }
  }
}

// Run as a user who may not write to the folder: nobody, when the tests run as root.
TEST_F(RecoveryRun, OutputFolderTheUserMayNotWriteToIsRefusedBeforeTheScan) {
  namespace fs = std::filesystem;
  TImage img(100);
  img.Put(10, MakeWav(20000, 54));
  Open(img);
  constexpr auto readAndEnter = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(Dir.Path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(Out, readAndEnter);
  constexpr int CannotDrop = 77;
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t Nobody = 65534;
    if (geteuid() == 0 && (setresgid(Nobody, Nobody, Nobody) != 0 || setresuid(Nobody, Nobody, Nobody) != 0))
      _exit(CannotDrop);
    ScriptedModal modal;
    RunRecovery(Main);
    const bool refused = modal.Count() == 1 && modal.Last()->Caption == "T17:" && modal.Last()->Text == "T21:" &&
                         Main.Focused == 1 && Main.Hidden == 0 && Form3Face.Shows == 0;
    if (!refused && modal.Last()) std::fprintf(stderr, "the run showed %s\n", modal.Last()->Text.c_str());
    _exit(refused ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  fs::permissions(Out, fs::perms::owner_all);
  if (WIFEXITED(status) && WEXITSTATUS(status) == CannotDrop)
    GTEST_SKIP() << "cannot run as another user here (setresuid refused)";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not refused with text 21 before the scan";
  EXPECT_TRUE(fs::is_empty(Out));
}

// The output disk fills during a video's save: a small file system on a loop device with room for
// a first WAV and only part of the video, a file of the video's name already there (kept whatever
// the answer); a second WAV comes after the video in the pass. Retry,
// after the user deleted a file to make room, saves all three; Ignore keeps the video's part and
// goes on (the second WAV finds the disk full too); Abort keeps the part and ends the passes.
TEST_F(RecoveryRun, OutputDiskThatFillsDuringASaveIsAskedAbout) {
  namespace fs = std::filesystem;
  const TBytes wav1 = MakeWav(20000, 55), wav2 = MakeWav(20000, 56);
  const TBytes avi = MakeAvi(50, 10000, 57), mp4 = MakeIsoMedia("mp42", 1000, 500000);
  struct TVideo {
    const char* Name;
    const TBytes& File;
    std::uint32_t Bit;
    const char* Extension;
  };
  constexpr std::int64_t Room = 300 * 1024;
  for (const TVideo& v : {TVideo{"AVI", avi, tsAVI, ".AVI"}, TVideo{"MP4", mp4, tsMP4, ".MP4"}}) {
    TImage img(2400);
    img.Put(2000, wav1);  // pass A runs from the highest sector down
    img.Put(500, v.File);
    img.Put(10, wav2);
    Source.reset();
    Open(img);
    TypeSelection = tsWAV | v.Bit;
    for (const auto& [answer, answerName] : {std::pair{IDIGNORE, "Ignore"}, std::pair{IDRETRY, "Retry"},
                                             std::pair{IDABORT, "Abort"}}) {
      SCOPED_TRACE(std::string(v.Name) + " " + answerName);
      const std::string volume = Dir / "disk.img";
      fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-1m.img", volume, fs::copy_options::overwrite_existing);
      MountedImage disk(volume, Dir / "disk", "ext4");
      if (disk.Folder().empty()) GTEST_SKIP() << disk.Reason();
      Out = disk.Folder() + "/out";
      fs::create_directory(Out);
      Main = TFakeMain{};
      Main.Folder = Out, Main.Start = "0", Main.End = std::to_string(Geometry.LastSector);
      // A file of the video's name from before: it stays, the video takes the next free name.
      const TBytes earlier(1000, 0x45);
      std::ofstream(Output(500, v.Extension), std::ios::binary)
          .write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
      const std::string filler = disk.Folder() + "/filler";
      struct statvfs st {};
      ASSERT_EQ(statvfs(disk.Folder().c_str(), &st), 0);
      const auto free = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
      ASSERT_GT(free, Room);
      {
        std::ofstream out(filler, std::ios::binary);
        const std::vector<char> zeros(static_cast<std::size_t>(free - Room), 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      }
      std::vector<std::string> questions;
      ScriptedModal modal;
      modal.AnswerWith([&, answer = answer](const TModalRequest& r) {
        if (r.Buttons != MB_ABORTRETRYIGNORE) return TModalAnswer{IDOK, {}};
        questions.push_back(r.Text);
        if (answer == IDRETRY) fs::remove(filler);
        return TModalAnswer{answer, {}};
      });
      RunState = rsRun;
      RunRecovery(Main);
      ASSERT_NE(modal.Last(), nullptr);
      const std::string video = Out + "/" + LettersFor(500 * 512) + "_1" + v.Extension;
      const TBytes part = ReadAll(video);
      EXPECT_EQ(ReadAll(Output(500, v.Extension)), earlier);
      EXPECT_EQ(ReadAll(Output(2000, ".WAV")), wav1);
      if (answer == IDRETRY) {
        EXPECT_EQ(questions, std::vector<std::string>{"T28:" + video});
        EXPECT_EQ(modal.Last()->Text, "T27:3");
        EXPECT_EQ(part, v.File);
        EXPECT_EQ(ReadAll(Output(10, ".WAV")), wav2);
      } else {
        ASSERT_FALSE(part.empty());
        EXPECT_LT(part.size(), v.File.size());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), v.File.begin()));
        EXPECT_EQ(modal.Last()->Text, "T27:1");
        if (answer == IDIGNORE) {
          EXPECT_EQ(questions, (std::vector<std::string>{"T28:" + video, "T28:" + Output(10, ".WAV")}));
          EXPECT_LT(ReadAll(Output(10, ".WAV")).size(), wav2.size());
        } else {
          EXPECT_EQ(questions, std::vector<std::string>{"T28:" + video});
          EXPECT_FALSE(fs::exists(Output(10, ".WAV")));
        }
      }
    }
    EXPECT_EQ(FileCrc(Image), Crc) << "the source changed";
  }
}

TEST_F(RecoveryRun, RangeTextReading) {
  EXPECT_EQ(RangeTextToSector("123"), 123);
  EXPECT_EQ(RangeTextToSector(" 42 "), 42);
  EXPECT_EQ(RangeTextToSector("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(RangeTextToSector("9223372036854775808"), -1);
  EXPECT_EQ(RangeTextToSector("12a"), -1);
  EXPECT_EQ(RangeTextToSector(""), -1);
}

TEST_F(RecoveryRun, MapThatCannotBeHadIsReportedBeforeAnythingIsShown) {
  TImage img(64);
  Open(img);
  Geometry.LastSector = std::int64_t{1} << 52;  // a map of 512 TiB
  Main.End = "63";
  const auto [caption, text] = Run();
  EXPECT_EQ(caption, "T17:");
  EXPECT_EQ(text, EOutOfMemory().Message);
  EXPECT_EQ(Main.Hidden, 0);
  EXPECT_EQ(Form3Face.Shows, 0);
}

TEST_F(RecoveryRun, LargeSectorsGetBuffersOfTheirSizeAndOversizedOnesAreRefused) {
  TImage img(40, 4096);
  const TBytes wav = MakeWav(30000, 81);
  img.Put(3, wav);
  img.Save(Image);
  Crc = FileCrc(Image);
  Source = std::make_unique<TOpenSource>(Image, 4096);
  Main.End = "39";
  EXPECT_EQ(Run().second, "T27:1");
  EXPECT_EQ(ReadAll(Output(3 * 8, ".WAV")), wav);
  Geometry.BytesPerSector = 131072;
  Geometry.LastSector = 1;
  Main.End = "1";
  EXPECT_EQ(Run(), std::make_pair(std::string("T17:"), std::string("T63:")));
}

TEST_F(RecoveryRun, AnExceptionReachingTheRunBringsTheWindowBackAndSaysWhat) {
  TImage img(200);
  img.Put(10, MakeWav(3000, 91));
  Open(img);
  Form2Face.FailShow = true;
  SavedCount = 7;  // what an earlier run saved is not this run's count
  const auto [caption, text] = Run();
  EXPECT_EQ(caption, "T17:");
  EXPECT_EQ(text, "the dialog failed\nT27:0");
  EXPECT_EQ(Main.Hidden, 1);
  EXPECT_EQ(Main.Shown, 1);
  EXPECT_FALSE(Form3Face.Visible);
  EXPECT_EQ(CancelFlag, 1);
}
