/*
 * Opens image files, FIFOs, device nodes and partitions through the main window's own click
 * handlers, then compares the source globals with what the controls show. OpenImage scripts the
 * file dialog and collects the message boxes, while partitions are put into DriveComboBox1 and
 * opened with Button1Click; Button2Click closes either kind. ExpectOpenState sums up how the
 * controls look with and without an open source. SourceHandle, SourceDrive and Geometry outlive a
 * single open, so several tests open twice in a row to see what carries over.
 */
#include "app/SourceFixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Drives.h"

namespace {

// Button1 and Button10, which open a source, are enabled exactly when none is open, while Button2
// stays enabled in both states. The tests call the click handlers directly, so a disabled button
// does not keep them from opening again.
void ExpectOpenState(bool Open) {
  EXPECT_EQ(Form1->DriveComboBox1->Enabled(), !Open);
  EXPECT_EQ(Form1->Button1->Enabled(), !Open);
  EXPECT_EQ(Form1->Button10->Enabled(), !Open);
  EXPECT_EQ(Form1->GroupBox1->Visible(), Open);
  EXPECT_EQ(Form1->Memo1->Enabled(), Open);
  EXPECT_EQ(Form1->Edit1->Enabled(), Open);
  EXPECT_EQ(Form1->Button5->Enabled(), Open);
  EXPECT_TRUE(Form1->Button2->Enabled());
}

// Alignment is the first data sector modulo SectorsPerCluster, or -1 when no file system is
// recognised.
struct TBootCase {
  TBoot Boot;
  TFileSystemKind Kind;
  std::uint32_t SectorsPerCluster;
  std::int32_t Alignment;
};
// The results become part of the test names, for which GoogleTest takes only letters, digits and
// underscores, and they must differ from each other.
std::string BootName(TBoot Boot) {
  switch (Boot) {
    case TBoot::None: return "NoBootSector";
    case TBoot::FAT16: return "Fat16";
    case TBoot::FAT32: return "Fat32";
    case TBoot::NTFS: return "Ntfs";
    case TBoot::ExFAT: return "ExFat";
  }
  return "Unknown";
}
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TBootCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TBootCase& Case, std::ostream* Out) { *Out << BootName(Case.Boot); }

class OpenImageBoot : public SourceWindow, public ::testing::WithParamInterface<TBootCase> {};

TEST_P(OpenImageBoot, SetsGeometryCombosAndWindowState) {
  const TBootCase c = GetParam();
  // 1 << 20 bytes are 2048 sectors of 512, numbered 0 to 2047.
  const std::string path = Dir.Write("disk.img", ImageBytes(1 << 20, c.Boot));
  OpenImage(path);
  EXPECT_TRUE(Boxes.empty());
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SourceDrive, ImageSourceDrive);
  EXPECT_EQ(SourceName, path);
  EXPECT_EQ(DetectedGeometry.FileSystemKind, c.Kind);
  EXPECT_EQ(DetectedGeometry.BytesPerSector, 512u);
  EXPECT_EQ(DetectedGeometry.SectorsPerCluster, c.SectorsPerCluster);
  EXPECT_EQ(DetectedGeometry.ClusterAlignment, c.Alignment);
  EXPECT_EQ(DetectedGeometry.LastSector, 2047);
  EXPECT_EQ(Geometry.FileSystemKind, DetectedGeometry.FileSystemKind);
  EXPECT_EQ(Geometry.LastSector, 2047);
  // A recognised file system fills in and locks both ComboBox1 and ComboBox2; otherwise they stay
  // open for the user's own choice.
  const bool known = c.Kind != fkOther;
  EXPECT_EQ(Form1->ComboBox3->ItemIndex(), known ? lrDeleted : lrRepartitioned);
  // The items of ComboBox2 stand in the order of the TFileSystemKind values, so a new kind needs
  // its item at the same place.
  EXPECT_EQ(Form1->ComboBox2->ItemIndex(), static_cast<int>(c.Kind));
  EXPECT_EQ(Form1->ComboBox2->Enabled(), !known);
  EXPECT_EQ(Form1->ComboBox1->Enabled(), !known);
  EXPECT_EQ(Form1->Edit3->Text(), "0");
  EXPECT_EQ(Form1->Edit4->Text(), "2047");
  // The panel shows the number of sectors, one more than the last sector in Edit4.
  EXPECT_EQ(Form1->StatusBar1->PanelText(1), T(18) + "2048");
  EXPECT_EQ(Form1->Label16->Caption(), T(84) + "disk.img");
  EXPECT_EQ(Form1->Memo1->Lines.Count(), 17);
  EXPECT_EQ(ViewSector, 0);
  ExpectOpenState(true);
}

// Alignments: FAT16 has 523 mod 4 = 3, FAT32 has 2032 mod 8 = 0, and exFAT, whose clusters start
// at sector 1024, has 1024 mod 8 = 0.
INSTANTIATE_TEST_SUITE_P(
    Kinds, OpenImageBoot,
    ::testing::Values(TBootCase{TBoot::None, fkOther, 1, -1},
                      TBootCase{TBoot::FAT16, fkFAT, 4, 3},    // 1 + 490 + 32 = 523
                      TBootCase{TBoot::FAT32, fkFAT32, 8, 0},  // 32 + 2000
                      TBootCase{TBoot::NTFS, fkNTFS, 8, 0},
                      TBootCase{TBoot::ExFAT, fkExFAT, 8, 0}),
    [](const auto& Info) { return BootName(Info.param.Boot); });

TEST_F(SourceWindow, PartialLastSectorAndSourcesBelowOneSector) {
  // 1048676 is 2048 * 512 + 100.
  OpenImage(Dir.Write("odd.img", ImageBytes(1048676)));
  EXPECT_EQ(Geometry.LastSector, 2047);  // the 100 trailing bytes are never addressed

  // Opened while odd.img is still open. 100 bytes hold no whole sector, so the count is 0 and the
  // last sector 0 - 1 = -1, which is no error.
  OpenImage(Dir.Write("tiny.img", ImageBytes(100)));
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Geometry.LastSector, -1);
  EXPECT_EQ(Form1->Edit4->Text(), "-1");
  EXPECT_EQ(Form1->StatusBar1->PanelText(1), T(18) + "0");
  // Sector 0 shows what there is, zeros for the rest, and nothing to move to.
  ASSERT_EQ(Form1->Memo1->Lines.Count(), 17);
  // One line stands above 16 rows of 32 bytes, so Lines[16] starts at byte 15 * 32 = 480, which is
  // 1E0 in hex. The file's 100 bytes end in the fourth row, so this one holds only filler zeros.
  EXPECT_EQ(Form1->Memo1->Lines[16].substr(0, 10), "1E0: 0000 ");
  for (TButton* b : {Form1->Button3, Form1->Button4, Form1->Button8, Form1->Button9})
    EXPECT_FALSE(b->Enabled());
}

TEST_F(SourceWindow, CloseResetsControlsAndKeepsTheLastFigures) {
  Form1->Button2Click(nullptr);  // nothing open: only the controls
  ExpectOpenState(false);
  OpenImage(Dir.Write("a.img", ImageBytes(64 * 512, TBoot::NTFS)));
  Form1->Button2Click(nullptr);
  EXPECT_EQ(SourceHandle, INVALID_HANDLE_VALUE);
  // Close sets SourceDrive to 0, a value that differs from ImageSourceDrive.
  EXPECT_EQ(SourceDrive, 0u);
  ExpectOpenState(false);
  EXPECT_EQ(Form1->Memo1->Lines.Count(), 0);
  EXPECT_EQ(Form1->Label16->Caption(), "");
  // The sector count, the last sector and SourceName still describe the closed image; only the
  // handle, the drive, the view and the caption are cleared.
  EXPECT_EQ(Form1->StatusBar1->PanelText(1), T(18) + "64");
  EXPECT_EQ(Form1->Edit4->Text(), "63");
  EXPECT_EQ(SourceName, Dir.File("a.img"));
  // Closing the window closes the source.
  OpenImage(Dir.File("a.img"));
  TCloseAction action = caHide;
  Form1->FormClose(nullptr, action);
  EXPECT_EQ(SourceHandle, INVALID_HANDLE_VALUE);
}

TEST_F(SourceWindow, SecondSourceNeverGetsTheFirstOnesWindow) {
  // Both images have the same length, so only the fill byte tells which of them a read came from.
  std::vector<std::uint8_t> first(256 * 512, 0xAA), second(256 * 512, 0xBB);
  OpenImage(Dir.Write("first.img", first));
  RangeEnd = Geometry.LastSector;
  std::uint8_t sector[512];
  ASSERT_EQ(ReadWindowed(sector, 512, 512), 0);
  EXPECT_EQ(sector[0], 0xAA);
  OpenImage(Dir.Write("second.img", second));
  // The arguments are those of the first read. Data kept in the window from first.img would match
  // them and give 0xAA again, so opening has to discard it.
  ASSERT_EQ(ReadWindowed(sector, 512, 512), 0);
  EXPECT_EQ(sector[0], 0xBB);
}

TEST_F(SourceWindow, FailedOpensShowTheirTexts) {
  {
    // The block ends this modal before OpenImage sets up its own.
    ScriptedModal modal;
    modal.Answer(IDCANCEL);
    Form1->Button10Click(nullptr);  // the dialog cancelled: nothing more
    EXPECT_EQ(modal.Count(), 1u);
  }
  OpenImage(Dir.File("missing.img"));
  EXPECT_EQ(Boxes, std::vector<std::string>{T(48)});
  // A failed image open leaves ImageSourceDrive behind, so SourceHandle, not SourceDrive, tells
  // whether a source is open.
  EXPECT_EQ(SourceDrive, ImageSourceDrive);
  ExpectOpenState(false);

  // A plain file is no partition: its length query fails, and Close has run.
  const std::string plain = Dir.Write("plain.img", ImageBytes(4096));
  ScriptedModal modal;
  Form1->DriveComboBox1->SetDrives({{"plain", plain, "plain (4 KB)"}});
  Form1->Button1Click(nullptr);
  EXPECT_EQ(MessageTexts(modal), std::vector<std::string>{T(63)});
  EXPECT_EQ(SourceHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SourceDrive, 0u);
  // Drops the requests recorded so far, so that the next comparison sees only the text of the
  // second failure.
  modal.Clear();
  Form1->DriveComboBox1->SetDrives({{"gone", Dir.File("no-such-device"), "gone"}});
  Form1->Button1Click(nullptr);
  EXPECT_EQ(MessageTexts(modal), std::vector<std::string>{T(16)});
  ExpectOpenState(false);
}

TEST_F(SourceWindow, ANameThatHoldsNoSectorsIsRefusedAtOnce) {
  const std::string fifo = Dir.File("pipe.img"), folder = Dir.File("folder.img");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(folder);
  // Character devices open and read, but hold no sectors either.
  for (const std::string& name : {fifo, folder, std::string("/dev/zero"), std::string("/dev/null")}) {
    // Should the open wait for a writer, one comes after a while (and goes), so the test ends.
    std::atomic<bool> done{false}, rescued{false};
    // Opening a FIFO for reading normally blocks until a writer comes, which would hang the whole
    // test run. The thread checks every 10 ms for 3 seconds whether OpenImage has returned, and
    // steps in only after that.
    std::thread watchdog([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      rescued = true;
      // O_RDWR makes this end a writer too, which releases a blocked reader, and O_NONBLOCK keeps
      // the watchdog itself from waiting.
      const int end = open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (end >= 0) close(end);
    });
    OpenImage(name);
    done = true;
    // The thread refers to name, done and rescued of this pass, so it must be joined before they
    // go; rescued is also final only after the join.
    watchdog.join();
    EXPECT_FALSE(rescued) << name << ": the open waited";
    EXPECT_EQ(Boxes, std::vector<std::string>{T(48)}) << name;
    EXPECT_EQ(SourceHandle, INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(SourceDrive, ImageSourceDrive);
    ExpectOpenState(false);
  }
}

TEST_F(SourceWindow, PartitionThroughALoopDevice) {
  const std::string image = Dir.Write("part.img", ImageBytes(2 << 20, TBoot::FAT32));
  LoopDevice loop(image);
  // Setting up a loop device depends on the system and its rights, so a machine without one skips
  // the test.
  if (loop.Device().empty()) GTEST_SKIP() << "no loop device: " << loop.Reason();
  ScriptedModal modal;
  Form1->DriveComboBox1->SetDrives({{"loop", loop.Device(), loop.Device() + " (2.0 MB)"}});
  Form1->Button1Click(nullptr);
  EXPECT_EQ(modal.Count(), 0u);
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  struct stat st {};
  ASSERT_EQ(stat(loop.Device().c_str(), &st), 0);
  // st_rdev is the device the node stands for; st_dev would be the file system the node lies in.
  EXPECT_EQ(SourceDrive, st.st_rdev);
  EXPECT_EQ(Geometry.FileSystemKind, fkFAT32);
  // 2 << 20 bytes are 4096 sectors of 512.
  EXPECT_EQ(Geometry.LastSector, 4095);
  EXPECT_EQ(SourceName, loop.Device() + " (2.0 MB)");
  EXPECT_EQ(Form1->Label16->Caption(), T(84) + SourceName);
  EXPECT_EQ(Form1->ComboBox3->ItemIndex(), lrDeleted);
  ExpectOpenState(true);
  // The device node is on the source: no image may be written there.
  EXPECT_TRUE(PathOnSourceDevice(loop.Device(), SourceDrive));
  // loop is destroyed when the body ends, before TearDown would close the source, so the handle is
  // given up here first.
  Form1->Button2Click(nullptr);
}

TEST_F(SourceWindow, BrowseButtonPutsTheChosenFolderIntoTheEdit) {
  const std::string out = Dir.Path() + "/Out", fresh = out + "/New";
  std::filesystem::create_directories(fresh);
  Form1->Edit2->SetText(out + "/");
  // Cancel has to come first: OK changes Edit2, and the next pass would then start from fresh
  // instead of out.
  for (int result : {IDCANCEL, IDOK}) {
    ScriptedModal modal;
    std::string initial;
    modal.AnswerWith([&](const TModalRequest& r) {
      EXPECT_EQ(r.Caption, "恢复文件保存到");
      r.Browse->Initialized();
      // Read only after Initialized, which works out the selection. The slash at the end of
      // Edit2's text is dropped for it.
      initial = r.Browse->InitialSelection;
      r.Browse->Changed(fresh);
      return TModalAnswer{result, result == IDOK ? fresh : std::string()};
    });
    Form1->Button6Click(nullptr);
    EXPECT_EQ(initial, out);
    // Changed has reported fresh in both passes, yet after Cancel the edit keeps its old text,
    // slash included.
    EXPECT_EQ(Form1->Edit2->Text(), result == IDOK ? fresh : out + "/");
  }
}

TEST_F(SourceWindow, BootSectorWithAnUnusableSectorSizeIsNotRecognised) {
  for (std::uint16_t size : {0, 4096, 600}) {
    std::vector<std::uint8_t> bytes = ImageBytes(64 * 512, TBoot::NTFS);
    // The NTFS name and the 0xAA55 mark stay in place, so the sector size alone decides. Each of
    // these sizes leads to the fallback of 512 bytes, giving 64 sectors with 63 as the last.
    Put16(bytes, 11, size);
    OpenImage(Dir.Write("odd-ntfs.img", bytes));
    EXPECT_EQ(Geometry.FileSystemKind, fkOther) << size;
    EXPECT_EQ(Geometry.BytesPerSector, 512u);
    EXPECT_EQ(Geometry.LastSector, 63);
    EXPECT_EQ(Form1->ComboBox3->ItemIndex(), lrRepartitioned);
  }
}

}  // namespace
