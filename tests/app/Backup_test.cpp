#include "app/SourceFixture.h"

#include <filesystem>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/RunFlags.h"
#include "platform/Application.h"
#include "source/NTFStream.h"
#include "support/HiddenMounts.h"

namespace fs = std::filesystem;

namespace {

// Whether anybody closed Path after opening it for writing while this watch was set.
class TWriteWatch {
 public:
  explicit TWriteWatch(const std::string& Path) : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (FFd >= 0 && inotify_add_watch(FFd, Path.c_str(), IN_CLOSE_WRITE) < 0) {
      close(FFd);
      FFd = -1;
    }
  }
  ~TWriteWatch() {
    if (FFd >= 0) close(FFd);
  }
  TWriteWatch(const TWriteWatch&) = delete;
  TWriteWatch& operator=(const TWriteWatch&) = delete;
  bool Watching() const { return FFd >= 0; }
  bool Written() const {
    alignas(inotify_event) char buffer[4096];
    return FFd >= 0 && read(FFd, buffer, sizeof buffer) > 0;
  }

 private:
  int FFd;
};

class Backup : public SourceWindow {
 protected:
  void SetUp() override {
    SourceWindow::SetUp();
    Source = ImageBytes(400 * 512, TBoot::NTFS);
    SourcePath = Dir.Write("source.img", Source);
    OpenImage(SourcePath);
    Form1->Edit3->SetText("0");
    Form1->Edit4->SetText("299");
    // Each run of the pump is one step of the copy (and one before the sizing).
    Application->SetMessagePump([this] {
      Steps.push_back(Form3->Label1->Caption());
      Percents.push_back(Form3->Label2->Caption());
      Errors.push_back(Form3->Label3->Caption());
      if (CancelAtStep > 0 && static_cast<int>(Steps.size()) == CancelAtStep) Form3->Button1Click(nullptr);
    });
  }
  void TearDown() override {
    Application->SetMessagePump(nullptr);
    SourceWindow::TearDown();
  }

  // Runs the backup into Target; Answers are queued after the save dialog's.
  std::vector<std::string> RunBackup(const std::string& Target, std::vector<int> Answers = {}) {
    ScriptedModal modal;
    modal.Answer(IDOK, Target);
    for (int a : Answers) modal.Answer(a);
    Form1->Button11Click(nullptr);
    Requests = modal.Requests();
    return MessageTexts(modal);
  }

  // Open Drive on a device of the test's own, with the fixture's range again.
  void OpenDevice(const std::string& Device) {
    ScriptedModal modal;
    Form1->DriveComboBox1->SetDrives({{"loop", Device, Device}});
    Form1->Button1Click(nullptr);
    ASSERT_EQ(modal.Count(), 0u);
    ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
    Form1->Edit4->SetText("299");
  }

  std::vector<std::uint8_t> SourceSectors(int First, int Count) const {
    return {Source.begin() + First * 512, Source.begin() + (First + Count) * 512};
  }

  std::vector<std::uint8_t> Source;
  std::string SourcePath;
  std::vector<std::string> Steps, Percents, Errors;
  std::vector<TModalRequest> Requests;
  int CancelAtStep = 0;
};

TEST_F(Backup, ThreeHundredSectorsInStepsOf128And128And44ThatReopen) {
  EXPECT_EQ(RunBackup(Dir.File("copy")), std::vector<std::string>{T(47)});
  EXPECT_EQ(Steps, (std::vector<std::string>{T(38), T(41) + "0", T(41) + "128", T(41) + "256"}));
  EXPECT_EQ(Percents,
            (std::vector<std::string>{T(39), T(42) + "0.00%", T(42) + "42.66%", T(42) + "85.33%"}));
  EXPECT_EQ(Requests.back().Caption, T(45));
  EXPECT_EQ(Form3->Caption(), T(37));
  EXPECT_EQ(Form3->Label4->Caption(), T(77) + SourcePath);
  EXPECT_EQ(CancelFlag, 1);
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_FALSE(Form3->isVisible());
  EXPECT_EQ(ReadWholeFile(Dir.File("copy.img")), SourceSectors(0, 300));
  // The copy opens as a source with the same file system.
  OpenImage(Dir.File("copy.img"));
  EXPECT_EQ(Geometry.FileSystemKind, fkNTFS);
  EXPECT_EQ(Geometry.LastSector, 299);
}

// Sectors of 2048 bytes: 32 fit one 64 KB step.
TEST_F(Backup, LargeSectorsAreCopiedIn32SectorSteps) {
  std::vector<std::uint8_t> large = ImageBytes(100 * 2048, TBoot::NTFS);
  Put16(large, 11, 2048);
  OpenImage(Dir.Write("large.img", large));
  ASSERT_EQ(Geometry.BytesPerSector, 2048u);
  Form1->Edit3->SetText("0");
  Form1->Edit4->SetText("69");
  EXPECT_EQ(RunBackup(Dir.File("copy")), std::vector<std::string>{T(47)});
  EXPECT_EQ(Steps, (std::vector<std::string>{T(38), T(41) + "0", T(41) + "32", T(41) + "64"}));
  EXPECT_EQ(Percents, (std::vector<std::string>{T(39), T(42) + "0.00%", T(42) + "45.71%", T(42) + "91.42%"}));
  EXPECT_EQ(ReadWholeFile(Dir.File("copy.img")),
            std::vector<std::uint8_t>(large.begin(), large.begin() + 70 * 2048));
}

TEST_F(Backup, UnreadableSectorBecomesZerosInItsOwnPlace) {
  TestHooks::AddUnreadableRange(SourcePath, 150 * 512, 151 * 512);
  Form1->Edit3->SetText("10");
  EXPECT_EQ(RunBackup(Dir.File("holes.img")), std::vector<std::string>{T(46)});
  std::vector<std::uint8_t> expected = SourceSectors(10, 290);
  std::fill(expected.begin() + 140 * 512, expected.begin() + 141 * 512, 0);
  EXPECT_EQ(ReadWholeFile(Dir.File("holes.img")), expected);
  // The count shows from the step after the one that met it.
  EXPECT_EQ(Errors, (std::vector<std::string>{"", "", "", T(43) + "1"}));
}

TEST_F(Backup, CancelAsksWhetherToDeleteTheUnfinishedImage) {
  for (int answer : {IDNO, IDYES}) {
    CancelAtStep = 2;  // during the first step's pump
    Steps.clear();
    const std::string target = Dir.File("cancelled.img");
    EXPECT_EQ(RunBackup(target, {answer}), std::vector<std::string>{T(44)});
    EXPECT_EQ(Requests.back().Buttons, static_cast<std::uint32_t>(MB_YESNO));
    EXPECT_EQ(Requests.back().Caption, T(45));
    EXPECT_EQ(Steps.size(), 2u);  // the step under way ends, no other starts
    if (answer == IDNO) {
      std::vector<std::uint8_t> image = ReadWholeFile(target);
      ASSERT_EQ(image.size(), 300u * 512);  // kept at its full size
      EXPECT_TRUE(std::equal(image.begin(), image.begin() + 128 * 512, Source.begin()));
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(CancelFlag, 1);
  }
}

TEST_F(Backup, InvalidRangesAreRefusedBeforeAnything) {
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"abc", "10"}, {"5", "3"}, {"0", "400"}, {"-1", "3"}, {"0", ""}};
  for (const auto& [first, last] : ranges) {
    ScriptedModal modal;
    Form1->Edit3->SetText(first);
    Form1->Edit4->SetText(last);
    Form1->Button11Click(nullptr);
    EXPECT_EQ(MessageTexts(modal), std::vector<std::string>{T(35)}) << first << "-" << last;
    EXPECT_EQ(modal.Count(), 1u);  // no save dialog
  }
  // The last sector itself is in range: the save dialog is asked (and cancelled).
  ScriptedModal modal;
  modal.Answer(IDCANCEL);
  Form1->Edit3->SetText("0");
  Form1->Edit4->SetText("399");
  Form1->Button11Click(nullptr);
  EXPECT_EQ(modal.Requests().at(0).Kind, TModalKind::SaveDialog);
  EXPECT_EQ(RangeEnd, 399);
}

TEST_F(Backup, TheOpenSourceIsNeverTheTarget) {
  // The stream refuses to create the open source and empties nothing.
  {
    TNewFileStream stream(SourcePath, fmCreate);
    EXPECT_EQ(stream.FileHandle, INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(ReadWholeFile(SourcePath), Source);
  const std::string alias = Dir.File("alias.img");
  fs::create_symlink(SourcePath, alias);
  for (const std::string& target : {SourcePath, alias}) {
    Steps.clear();
    EXPECT_EQ(RunBackup(target), std::vector<std::string>{T(40)}) << target;
    EXPECT_EQ(Requests.back().Caption, T(17));
    EXPECT_EQ(ReadWholeFile(SourcePath), Source);
    EXPECT_TRUE(Form1->isVisible());
  }
}

TEST_F(Backup, ALoopSourcesBackingFileIsNeverTheTarget) {
  const std::string link = Dir.File("link.img");
  fs::create_hard_link(SourcePath, link);
  LoopDevice loop(SourcePath);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  OpenDevice(loop.Device());
  for (const std::string& target : {SourcePath, link}) {
    Steps.clear();
    EXPECT_EQ(RunBackup(target), std::vector<std::string>{T(40)}) << target;
    EXPECT_EQ(Requests.back().Caption, T(17));
    EXPECT_EQ(ReadWholeFile(SourcePath), Source);
  }
  // Beside the backing file is no place of the source.
  EXPECT_EQ(RunBackup(Dir.File("beside.img")), std::vector<std::string>{T(47)});
  EXPECT_EQ(ReadWholeFile(Dir.File("beside.img")), SourceSectors(0, 300));
}

TEST_F(Backup, APartitionOfALoopSourceNeverWritesOverItsDiskImage) {
  // A disk image whose one partition, from sector 64, is the fixture's volume.
  std::vector<std::uint8_t> disk(64 * 512 + Source.size());
  disk[446 + 4] = 0x07;
  Put32(disk, 446 + 8, 64);
  Put32(disk, 446 + 12, 400);
  Put16(disk, 510, 0xAA55);
  std::copy(Source.begin(), Source.end(), disk.begin() + 64 * 512);
  const std::string diskPath = Dir.Write("disk.img", disk);
  LoopDevice loop(diskPath, true, true);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  const std::string partition = loop.Partition(1);
  if (partition.empty()) GTEST_SKIP() << "the loop device's partition got no device node here";
  OpenDevice(partition);
  EXPECT_EQ(Geometry.FileSystemKind, fkNTFS);
  EXPECT_EQ(Geometry.LastSector, 399);
  EXPECT_EQ(RunBackup(diskPath), std::vector<std::string>{T(40)});
  EXPECT_EQ(Requests.back().Caption, T(17));
  EXPECT_EQ(ReadWholeFile(diskPath), disk);
}

TEST_F(Backup, TargetOnAFileSystemOverTheImageSourceIsRefused) {
  // An empty ext2 volume of 64 KiB, made once with mkfs.ext2; the image source is its copy.
  const std::string volume = Dir.File("volume.img");
  fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", volume);
  MountedImage mounted(volume, Dir.File("mnt"), "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  OpenImage(volume);
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  const std::string target = mounted.Folder() + "/copy.img";
  EXPECT_EQ(RunBackup(target), std::vector<std::string>{T(36)});
  EXPECT_EQ(Requests.back().Caption, T(17));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(Steps.empty());
}

TEST_F(Backup, ASecondLoopDeviceOverTheSourceImageIsNoTarget) {
  // The image mounted through one loop device while another one is the source, as a desktop's
  // disk tool leaves it; the volume is the committed 64 KiB ext2 fixture.
  const std::string card = Dir.File("card.img");
  fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", card);
  MountedImage mounted(card, Dir.File("mnt"), "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  LoopDevice loop(card);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  OpenDevice(loop.Device());
  Form1->Edit4->SetText("3");
  mounted.Sync();
  const std::vector<std::uint8_t> before = ReadWholeFile(card);
  const std::string target = mounted.Folder() + "/copy.img";
  EXPECT_EQ(RunBackup(target), std::vector<std::string>{T(36)});
  EXPECT_EQ(Requests.back().Caption, T(17));
  EXPECT_FALSE(fs::exists(target));
  // The other device's node itself (by a name the save dialog keeps as it is) is refused before
  // anything opens it for writing.
  const std::string node = Dir.File("node.img");
  fs::create_symlink(mounted.Device(), node);
  const TWriteWatch watch(mounted.Device());
  EXPECT_TRUE(watch.Watching());
  EXPECT_EQ(RunBackup(node), std::vector<std::string>{T(40)});
  EXPECT_FALSE(watch.Written());
  mounted.Sync();
  EXPECT_TRUE(ReadWholeFile(card) == before) << "the source image changed";
}

class BackupOnHiddenMount : public Backup, public ::testing::WithParamInterface<THiddenMount> {};

TEST_P(BackupOnHiddenMount, TargetThereIsRefused) {
  const HiddenMount mount(GetParam(), Dir.Path());
  if (!mount.Skip().empty()) GTEST_SKIP() << mount.Skip();
  if (mount.SourceIsDevice()) {
    OpenDevice(mount.Source());
  } else {
    OpenImage(mount.Source());
    ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  }
  Form1->Edit4->SetText("3");
  const std::uint32_t before = mount.ImageHash();
  const std::string target = mount.Folder() + "/copy.img";
  EXPECT_EQ(RunBackup(target), std::vector<std::string>{T(36)}) << mount.Name();
  EXPECT_EQ(Requests.back().Caption, T(17));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(Steps.empty());
  EXPECT_EQ(mount.ImageHash(), before) << "the source image changed";
  Form1->Button2Click(nullptr);  // closed before the mount goes
}

INSTANTIATE_TEST_SUITE_P(Kinds, BackupOnHiddenMount, ::testing::ValuesIn(AllHiddenMounts), HiddenMountName);

TEST_F(Backup, ALinkToAFileStillToBeMadeInTheSourcesMountIsRefused) {
  const std::string card = Dir.File("card.img");
  fs::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", card);
  MountedImage mounted(card, Dir.File("mnt"), "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  OpenImage(card);
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  Form1->Edit4->SetText("3");
  const std::string link = Dir.File("backup.img");
  fs::create_symlink(mounted.Folder() + "/copy.img", link);
  mounted.Sync();
  const std::vector<std::uint8_t> before = ReadWholeFile(card);
  EXPECT_EQ(RunBackup(link), std::vector<std::string>{T(36)});
  EXPECT_EQ(Requests.back().Caption, T(17));
  EXPECT_FALSE(fs::exists(mounted.Folder() + "/copy.img"));
  EXPECT_TRUE(Steps.empty());
  mounted.Sync();
  EXPECT_TRUE(ReadWholeFile(card) == before) << "the source image changed";
  Form1->Button2Click(nullptr);
}

TEST_F(Backup, ALoopDeviceOverAnotherRangeOfTheImageTakesTheBackup) {
  // One file: the source's 400 sectors, then an ext2 volume; each has a loop device of its own.
  std::vector<std::uint8_t> both = Source;
  const std::vector<std::uint8_t> volume = ReadWholeFile(QM_TEST_FIXTURES "/fs/ext2-64k.img");
  ASSERT_FALSE(volume.empty());
  both.insert(both.end(), volume.begin(), volume.end());
  const std::string file = Dir.Write("both.img", both);
  const auto sourceBytes = static_cast<std::int64_t>(Source.size());
  LoopDevice loop(file, true, false, 0, sourceBytes);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  MountedImage mounted(file, Dir.File("mnt"), "ext4", sourceBytes);
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  OpenDevice(loop.Device());
  ASSERT_EQ(Geometry.LastSector, 399);
  Form1->Edit4->SetText("3");
  EXPECT_EQ(RunBackup(mounted.Folder() + "/copy.img"), std::vector<std::string>{T(47)});
  EXPECT_EQ(ReadWholeFile(mounted.Folder() + "/copy.img"), SourceSectors(0, 4));
  mounted.Sync();
  const std::vector<std::uint8_t> after = ReadWholeFile(file);
  EXPECT_TRUE(std::equal(Source.begin(), Source.end(), after.begin())) << "the source's range changed";
}

TEST_F(Backup, WriteFailureAfterTheSizingIsNoSuccess) {
  TestHooks::SetWriteLimit(Dir.Path(), 200 * 512);
  const std::string target = Dir.File("full.img");
  EXPECT_EQ(RunBackup(target, {IDOK, IDNO}), (std::vector<std::string>{T(40), T(44)}));
  EXPECT_EQ(Steps.size(), 3u);  // the second step met the full disk, no third ran
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(CancelFlag, 1);
}

// The image is on the target's storage before the backup says it is done: a flush or a close that
// fails is told as a failed write is, and the image is left to the user.
TEST_F(Backup, FlushOrCloseFailureOfTheImageIsNoSuccess) {
  const std::string folder = Dir.File("late");
  fs::create_directory(folder);
  const std::string target = folder + "/late.img";
  for (const std::uint32_t call : {TestHooks::FailSync, TestHooks::FailClose}) {
    SCOPED_TRACE(call);
    TestHooks::SetFailingCalls(folder, call);
    EXPECT_EQ(RunBackup(target, {IDOK, IDNO}), (std::vector<std::string>{T(40), T(44)}));
    TestHooks::ClearFailingCalls();
    EXPECT_EQ(ReadWholeFile(target), SourceSectors(0, 300));
    EXPECT_EQ(CancelFlag, 1);
  }
  EXPECT_EQ(RunBackup(target, {IDOK}), std::vector<std::string>{T(47)});
}

TEST_F(Backup, NothingWithoutASource) {
  Form1->Button2Click(nullptr);
  ScriptedModal modal;
  Form1->Button11Click(nullptr);
  EXPECT_EQ(modal.Count(), 0u);
}

TEST_F(Backup, TargetOnTheSourceDeviceIsRefused) {
  // Stands for a partition source on the device that holds the test's folder; nothing is opened.
  struct stat st {};
  ASSERT_EQ(stat(Dir.Path().c_str(), &st), 0);
  SourceDrive = st.st_dev;
  EXPECT_EQ(RunBackup(Dir.File("same.img")), std::vector<std::string>{T(36)});
  EXPECT_EQ(Requests.back().Caption, T(17));
  EXPECT_FALSE(fs::exists(Dir.File("same.img")));
  EXPECT_TRUE(Steps.empty());
}

}  // namespace
