// A recovery through the main window's start button, with the real progress dialogs.
#include "app/Briskou.h"
#include "app/Startup.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "source/SEShare.h"
#include "support/HiddenMounts.h"
#include "support/QtApp.h"
#include "support/RecoveryKit.h"
#include "support/ScriptedModal.h"
#include "support/TempDir.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kit;

namespace {

struct StartButton : ::testing::Test {
  TTempDir Dir;
  std::string Image = Dir / "deleted.img";
  std::string Out = Dir / "rescued";
  TNumberedTexts Texts;
  std::unique_ptr<TOpenSource> Source;
  std::uint32_t SavedSelection = TypeSelection;

  void SetUp() override {
    TestApplication();
    Form1 = new TForm1();
    Form2 = new TForm2();
    Form3 = new TForm3();
    std::filesystem::create_directory(Out);
  }
  void TearDown() override {
    Source.reset();
    delete Form3;
    delete Form2;
    delete Form1;
    Form3 = nullptr, Form2 = nullptr, Form1 = nullptr;
    TypeSelection = SavedSelection;
    RunState = rsRun;
  }
  // The image opened as a source, and the window set as a user sets it.
  void OpenAndSet(const TImage& Img) {
    Img.Save(Image);
    Source = std::make_unique<TOpenSource>(Image);
    Form1->SelectClusterItem(1);
    Form1->Edit2->SetText(Out);
    Form1->Edit3->SetText("0");
    Form1->Edit4->SetText(std::to_string(Geometry.LastSector));
    if (!Form1->chkWAV->Checked()) Form1->chkWAV->Click();
    if (!Form1->chkAVI->Checked()) Form1->chkAVI->Click();
  }
  std::string Output(std::int64_t Sector, const char* Ext) { return Out + "/" + LettersFor(Sector * 512) + Ext; }
  // Start with WAV ticked and Folder as the output folder, giving Answers to the questions; the
  // message boxes it showed.
  std::vector<TModalRequest> StartInto(const std::string& Folder, const std::vector<int>& Answers = {}) {
    Form1->Edit2->SetText(Folder);
    if (!Form1->chkWAV->Checked()) Form1->chkWAV->Click();
    ScriptedModal modal;
    for (const int answer : Answers) modal.Answer(answer);
    Form1->Button12->Click();
    return modal.Requests();
  }
};

}  // namespace

// As a user does it: Open IMG file, the folder, the WAV box, Start.
TEST_F(StartButton, DeletedAviAndWavComeBackByteForByte) {
  TImage img(4000);
  const TBytes avi = MakeAvi(80, 12001, 61), wav = MakeWav(400001, 62);
  img.Put(64, avi);
  img.Put(2900, wav);
  img.Save(Image);
  const std::uint32_t crc = FileCrc(Image);
  {
    ScriptedModal open;
    open.Answer(IDOK, Image);
    Form1->Button10->Click();
  }
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Form1->Edit4->Text(), "3999");
  Form1->Edit2->SetText(Out);
  if (!Form1->chkWAV->Checked()) Form1->chkWAV->Click();
  bool sawScan = false, sawPasses = false;
  TPumpHook hook([&] {
    sawScan |= Form3->Visible() && !Form1->Visible();
    sawPasses |= Form2->Visible() && !Form3->Visible();
    QCoreApplication::processEvents();
  });
  Form1->Show();
  ScriptedModal modal;
  Form1->Button12->Click();
  ASSERT_NE(modal.Last(), nullptr);
  EXPECT_EQ(modal.Last()->Caption, "T29:");
  EXPECT_EQ(modal.Last()->Text, "T27:2");
  EXPECT_EQ(ReadAll(Output(64, ".AVI")), avi);
  EXPECT_EQ(ReadAll(Output(2900, ".WAV")), wav);
  EXPECT_EQ(Form1->StatusBar1->PanelText(0), "T27:2");
  EXPECT_TRUE(sawScan);
  EXPECT_TRUE(sawPasses);
  EXPECT_TRUE(Form1->Visible());
  EXPECT_FALSE(Form2->Visible());
  EXPECT_FALSE(Form3->Visible());
  EXPECT_EQ(FileCrc(Image), crc);
  Form1->Button2->Click();
}

TEST_F(StartButton, ALoopSourcesBackingFileIsNeverAnOutput) {
  // The backing file lies in the output folder under the very name the AVI would be saved as.
  TImage img(4000);
  const TBytes wav = MakeWav(40001, 63);
  img.Put(64, MakeAvi(20, 5001, 64));
  img.Put(2900, wav);
  const std::string backing = Output(64, ".AVI");
  img.Save(backing);
  const std::uint32_t crc = FileCrc(backing);
  const auto readOnly = std::filesystem::perms::owner_read | std::filesystem::perms::group_read;
  std::filesystem::permissions(backing, readOnly);
  LoopDevice loop(backing);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  {
    ScriptedModal open;
    Form1->DriveComboBox1->SetDrives({{"loop", loop.Device(), loop.Device()}});
    Form1->Button1->Click();
  }
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  // The name is taken: the AVI takes the first free one formed from it, the backing file stays.
  const std::vector<TModalRequest> boxes = StartInto(Out);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back().Text, "T27:2");
  EXPECT_EQ(ReadAll(Output(2900, ".WAV")), wav);
  EXPECT_EQ(ReadAll(Out + "/" + LettersFor(64 * 512) + "_1.AVI"), MakeAvi(20, 5001, 64));
  EXPECT_EQ(FileCrc(backing), crc);
  EXPECT_EQ(std::filesystem::status(backing).permissions(), readOnly);  // not even made writable
  Form1->Button2->Click();
}

// Under a file size limit (a limited account, a container) a write past it fails instead of ending
// the program. In a child process, after the program's start-up and under a limit smaller than one
// of three WAVs: the run saves and counts the two small ones and asks about the large one; a backup
// larger than the limit is told as a failed write, a smaller one is done.
TEST_F(StartButton, FileSizeLimitFailsTheWritesPastItAndTheProgramGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TImage img(1000);
  const TBytes small1 = MakeWav(20000, 81), big = MakeWav(200000, 82), small2 = MakeWav(20000, 83);
  img.Put(10, small1);
  img.Put(300, big);
  img.Put(800, small2);
  OpenAndSet(img);
  const auto runUnderLimit = [&]() -> std::string {
    int argc = 1;
    char name[] = "quillmere";
    char* argv[] = {name, nullptr};
    TProgramStartup program(argc, argv);
    std::string error;
    if (!program.InitializeUnits(&error)) return "start-up: " + error;
    const rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
    std::vector<std::string> questions;
    {
      ScriptedModal modal;
      modal.AnswerWith([&](const TModalRequest& r) {
        if (r.Buttons == MB_ABORTRETRYIGNORE) questions.push_back(r.Text);
        return TModalAnswer{r.Buttons == MB_ABORTRETRYIGNORE ? IDIGNORE : IDOK, {}};
      });
      Form1->Button12->Click();
      if (!modal.Last() || modal.Last()->Text != LangText(27) + "2") return "the run did not count 2";
    }
    if (questions != std::vector<std::string>{LangText(28) + Output(300, ".WAV")}) return "the large WAV was not asked about";
    if (ReadAll(Output(10, ".WAV")) != small1 || ReadAll(Output(800, ".WAV")) != small2) return "a small WAV is not whole";
    if (ReadAll(Output(300, ".WAV")).size() >= big.size()) return "the large WAV is whole";
    for (const auto& [last, text] : {std::pair{"999", 40}, std::pair{"99", 47}}) {
      Form1->Edit4->SetText(last);
      ScriptedModal modal;
      modal.Answer(IDOK, Dir / "backup.img");
      Form1->Button11Click(nullptr);
      if (!modal.Last() || modal.Last()->Text != LangText(text)) return std::string("the backup to ") + last + " was not told";
    }
    return {};
  };
  EXPECT_EXIT(
      {
        const std::string failure = runUnderLimit();
        std::fprintf(stderr, "%s\n", failure.empty() ? "lived" : failure.c_str());
        // The child ends without its destructors: its folder goes here.
        std::error_code ec;
        std::filesystem::remove_all(Dir.Path, ec);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "lived");
}

TEST_F(StartButton, OutputFolderOnAFileSystemOverTheImageSourceIsRefused) {
  // An empty ext2 volume of 64 KiB, made once with mkfs.ext2, mounted through a loop device.
  std::filesystem::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", Image);
  MountedImage mounted(Image, Dir / "mnt", "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  const std::string folder = mounted.Folder() + "/out";
  std::filesystem::create_directory(folder);
  {
    ScriptedModal open;
    open.Answer(IDOK, Image);
    Form1->Button10->Click();
  }
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  // The image's bytes once the mounted volume has written back all it holds.
  const auto written = [&] {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(syncfs(fd), 0);
    close(fd);
    return FileCrc(Image);
  };
  const std::uint32_t crc = written();
  const std::vector<TModalRequest> boxes = StartInto(folder);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back().Caption, "T17:");
  EXPECT_EQ(boxes.back().Text, "T22:");
  EXPECT_EQ(written(), crc) << "a file was made on the source, even if only for a moment";
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  Form1->Button2->Click();
}

TEST_F(StartButton, OutputFolderOnASecondLoopDeviceOverTheSourceImageIsRefused) {
  // The image mounted through one loop device, another one opened as an image file.
  std::filesystem::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", Image);
  MountedImage mounted(Image, Dir / "mnt", "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  LoopDevice loop(Image);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  {
    ScriptedModal open;
    open.Answer(IDOK, loop.Device());
    Form1->Button10->Click();
  }
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  mounted.Sync();
  const std::uint32_t crc = FileCrc(Image);
  const std::vector<TModalRequest> boxes = StartInto(mounted.Folder());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back().Caption, "T17:");
  EXPECT_EQ(boxes.back().Text, "T22:");
  mounted.Sync();
  EXPECT_EQ(FileCrc(Image), crc);
  Form1->Button2->Click();
}

struct StartButtonOnHiddenMount : StartButton, ::testing::WithParamInterface<THiddenMount> {};

TEST_P(StartButtonOnHiddenMount, OutputFolderThereIsRefused) {
  const HiddenMount mount(GetParam(), Dir.Path);
  if (!mount.Skip().empty()) GTEST_SKIP() << mount.Skip();
  {
    ScriptedModal open;
    if (mount.SourceIsDevice()) {
      Form1->DriveComboBox1->SetDrives({{"loop", mount.Source(), mount.Source()}});
      Form1->Button1->Click();
    } else {
      open.Answer(IDOK, mount.Source());
      Form1->Button10->Click();
    }
  }
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  Form1->Edit3->SetText("0");
  Form1->Edit4->SetText("99");
  const std::uint32_t before = mount.ImageHash();
  const std::vector<TModalRequest> boxes = StartInto(mount.Folder());
  ASSERT_EQ(boxes.size(), 1u) << mount.Name();
  EXPECT_EQ(boxes.back().Caption, "T17:");
  EXPECT_EQ(boxes.back().Text, "T22:");
  EXPECT_TRUE(std::filesystem::is_empty(mount.Folder()));
  EXPECT_EQ(mount.ImageHash(), before) << "a file was made on the source, even if only for a moment";
  Form1->Button2->Click();  // closed before the mount goes
}

INSTANTIATE_TEST_SUITE_P(Kinds, StartButtonOnHiddenMount, ::testing::ValuesIn(AllHiddenMounts), HiddenMountName);

TEST_F(StartButton, OutputFolderOnAReadOnlyMountIsRefusedBeforeTheScan) {
  // The empty ext2 volume mounted read-only: not even root can make a file there.
  const std::string volume = Dir / "volume.img";
  std::filesystem::copy_file(QM_TEST_FIXTURES "/fs/ext2-64k.img", volume);
  MountedImage mounted(volume, Dir / "mnt", "ext4", 0, true);
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  TImage img(400);
  img.Put(64, MakeWav(40001, 66));
  OpenAndSet(img);
  const std::uint32_t crc = FileCrc(Image);
  bool scanned = false;
  TPumpHook hook([&] { scanned |= Form3->Visible(); });
  const std::vector<TModalRequest> boxes = StartInto(mounted.Folder());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Caption, "T17:");
  EXPECT_EQ(boxes[0].Text, "T21:");
  EXPECT_FALSE(scanned);
  EXPECT_FALSE(Form1->StatusBar1->PanelText(0).starts_with("T27:"));
  EXPECT_EQ(FileCrc(Image), crc);
  Form1->Button2->Click();
}

// The user's own files named like the output folder's write probe: names taken say nothing of
// the folder, so the run saves, and the files stay as they were.
TEST_F(StartButton, UsersFilesNamedLikeTheWriteProbeAreKept) {
  TImage img(400);
  const TBytes wav = MakeWav(40001, 67);
  img.Put(64, wav);
  OpenAndSet(img);
  std::vector<std::pair<std::string, TBytes>> mine;
  for (int i = 0; i < 2; ++i) {
    TBytes b;
    PutNoise(b, 700 + i, 80 + i);
    mine.emplace_back(Out + "/~probe" + std::to_string(i) + ".tmp", b);
    std::ofstream(mine.back().first, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  const std::vector<TModalRequest> boxes = StartInto(Out);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Text, "T27:1");
  EXPECT_EQ(ReadAll(Output(64, ".WAV")), wav);
  for (const auto& [name, bytes] : mine) EXPECT_EQ(ReadAll(name), bytes) << name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out), {}), 3);
  Form1->Button2->Click();
}

TEST_F(StartButton, OutputFolderOnAPartitionOfTheWholeDiskSourceIsRefused) {
  // A disk image whose one partition, from sector 64, holds the committed ext2 volume; the whole
  // loop device is the source and its partition's file system is mounted.
  const TBytes volume = ReadAll(QM_TEST_FIXTURES "/fs/ext2-64k.img");
  ASSERT_EQ(volume.size(), 128u * 512);
  TBytes mbr(512);
  mbr[446 + 4] = 0x83;
  mbr[446 + 8] = 64;
  mbr[446 + 12] = 128;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  TImage disk(192);
  disk.Put(0, mbr);
  disk.Put(64, volume);
  disk.Save(Image);
  LoopDevice loop(Image, false, true);
  if (loop.Device().empty()) GTEST_SKIP() << loop.Reason();
  const std::string partition = loop.Partition(1);
  if (partition.empty()) GTEST_SKIP() << "the loop device's partition got no device node here";
  MountedDevice mounted(partition, Dir / "mnt", "ext4");
  if (mounted.Folder().empty()) GTEST_SKIP() << mounted.Reason();
  {
    ScriptedModal open;
    Form1->DriveComboBox1->SetDrives({{"loop", loop.Device(), loop.Device()}});
    Form1->Button1->Click();
  }
  ASSERT_NE(SourceHandle, INVALID_HANDLE_VALUE);
  const std::vector<TModalRequest> boxes = StartInto(mounted.Folder());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes.back().Caption, "T17:");
  EXPECT_EQ(boxes.back().Text, "T22:");
  Form1->Button2->Click();
}

TEST_F(StartButton, StopButtonEndsThePasses) {
  TImage img(3000);
  for (int i = 0; i < 4; ++i) img.Put(100 + 700 * i, MakeWav(30000, 70 + i));
  OpenAndSet(img);
  TPumpHook hook([&] {
    if (Form2->Visible() && SavedCount == 1 && RunState == rsRun) Form2->Button2->Click();
    QCoreApplication::processEvents();
  });
  ScriptedModal modal;
  Form1->Button12->Click();
  ASSERT_NE(modal.Last(), nullptr);
  EXPECT_EQ(modal.Last()->Text, "T27:1");
  EXPECT_TRUE(std::filesystem::exists(Output(2200, ".WAV")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Out), {}), 1);
}

// Output folders by any name a Linux folder may have, valid UTF-8 or not.
struct OutputFolderName : StartButton {
  TBytes Wav = MakeWav(40001, 91);
  // An image with the WAV at sector 100, opened, and the window set.
  void OpenWithWav() {
    TImage img(600);
    img.Put(100, Wav);
    OpenAndSet(img);
  }
  static std::string Saved(std::string Folder) {
    AddBackslash(Folder);
    return Folder + LettersFor(100 * 512) + ".WAV";
  }
};

// Set in the copy of this test program that runs from a folder named with byte E9.
constexpr char ProgramFolderRun[] = "QM_TEST_PROGRAM_FOLDER_RUN";

TEST_F(OutputFolderName, ProgramFolderNotInUtf8IsTheDefaultAndTakesTheRun) {
  if (std::getenv(ProgramFolderRun)) {
    // The copy: its window, as created, gives its own folder, and the run saves there.
    const std::string programDir = ExtractDirWithSlash(ProgramFileName());
    ASSERT_NE(programDir.find("/caf\xE9/"), std::string::npos) << programDir;
    EXPECT_EQ(Form1->Edit2->Text(), programDir);
    OpenWithWav();
    Form1->FormCreate(nullptr);  // the default again, over the folder OpenAndSet put in
    EXPECT_EQ(Form1->Edit2->Text(), programDir);
    ScriptedModal modal;
    Form1->Button12->Click();
    ASSERT_NE(modal.Last(), nullptr);
    EXPECT_EQ(modal.Last()->Text, "T27:1");
    EXPECT_EQ(ReadAll(Saved(programDir)), Wav);
    return;
  }
  const std::string folder = Dir / "caf\xE9";
  std::filesystem::create_directory(folder);
  std::string program = folder + "/Recovery_test";
  std::filesystem::copy_file("/proc/self/exe", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(ProgramFolderRun) + "=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data());
  if (spawned == EACCES) GTEST_SKIP() << "no program may run from " << Dir.Path << " (mounted noexec?)";
  ASSERT_EQ(spawned, 0) << std::strerror(spawned);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy in " << folder << " failed (its output above)";
  EXPECT_EQ(ReadAll(Saved(folder)), Wav);
}

TEST_F(OutputFolderName, FolderWithByteFFSetInTheEditTakesTheRun) {
  OpenWithWav();
  const std::string folder = Dir / "out\xFF";
  std::filesystem::create_directory(folder);
  const std::vector<TModalRequest> boxes = StartInto(folder);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().Caption, "T29:");
  EXPECT_EQ(boxes.back().Text, "T27:1");
  EXPECT_EQ(ReadAll(Saved(folder)), Wav);
  EXPECT_EQ(Form1->Edit2->Text(), folder);
}

TEST_F(OutputFolderName, FolderChosenInThePickerKeepsItsBytes) {
  OpenWithWav();
  const std::string folder = Dir / "caf\xE9";
  std::filesystem::create_directory(folder);
  for (const std::string& initial : {Out, folder}) {
    ScriptedModal modal;
    modal.AnswerWith([&](const TModalRequest& r) {
      r.Browse->Initialized();
      EXPECT_EQ(r.Browse->InitialSelection, initial);  // the second browse starts at the first's choice
      r.Browse->Changed(folder);
      return TModalAnswer{IDOK, folder};
    });
    Form1->Button6Click(nullptr);
    EXPECT_EQ(Form1->Edit2->Text(), folder);
  }
  ScriptedModal modal;
  Form1->Button12->Click();
  ASSERT_NE(modal.Last(), nullptr);
  EXPECT_EQ(modal.Last()->Text, "T27:1");
  EXPECT_EQ(ReadAll(Saved(folder)), Wav);
}
