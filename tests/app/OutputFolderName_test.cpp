// The output folder by any name a Linux folder may have, valid UTF-8 or not: as the program's
// own folder, typed into the edit, or chosen in the folder picker, it takes the run's files.
#include "app/Briskou.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "source/SEShare.h"
#include "support/QtApp.h"
#include "support/RecoveryKit.h"
#include "support/ScriptedModal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace kit;

namespace {

// Set in the copy of this test program that runs from a folder named with byte E9: the image
// that its run recovers from.
constexpr char ChildImageVariable[] = "QM_TEST_PROGRAM_FOLDER_IMAGE";

struct OutputFolderName : ::testing::Test {
  TTempDir Dir;
  std::string Image = Dir / "deleted.img";
  TBytes Wav = MakeWav(40001, 91);
  TNumberedTexts Texts;
  std::unique_ptr<TOpenSource> Source;
  std::uint32_t SavedSelection = TypeSelection;

  void SetUp() override {
    TestApplication();
    Form1 = new TForm1();
    Form2 = new TForm2();
    Form3 = new TForm3();
  }
  void TearDown() override {
    Source.reset();
    delete Form3;
    delete Form2;
    delete Form1;
    Form3 = nullptr, Form2 = nullptr, Form1 = nullptr;
    TypeSelection = SavedSelection;
  }
  static TImage ImageWithWav(const TBytes& Wav) {
    TImage img(600);
    img.Put(100, Wav);
    return img;
  }
  // Opens the image and starts a run into whatever folder Edit2 holds; the boxes it showed.
  std::vector<TModalRequest> Start(const std::string& ImagePath) {
    Source = std::make_unique<TOpenSource>(ImagePath);
    Form1->SelectClusterItem(1);
    Form1->Edit3->SetText("0");
    Form1->Edit4->SetText(std::to_string(Geometry.LastSector));
    if (!Form1->chkWAV->Checked()) Form1->chkWAV->Click();
    ScriptedModal modal;
    Form1->Button12->Click();
    return modal.Requests();
  }
  std::string Saved(const std::string& Folder) const { return Folder + "/" + LettersFor(100 * 512) + ".WAV"; }
};

TEST_F(OutputFolderName, ProgramFolderNotInUtf8IsTheDefaultAndTakesTheRun) {
  if (const char* image = std::getenv(ChildImageVariable)) {
    // The copy: the window defaults to its folder, and the run saves there.
    const std::string programDir = ExtractDirWithSlash(ProgramFileName());
    ASSERT_NE(programDir.find("caf\xE9/"), std::string::npos) << programDir;
    EXPECT_EQ(ProgramDir, programDir);
    EXPECT_EQ(Form1->Edit2->Text(), programDir);
    const std::vector<TModalRequest> boxes = Start(image);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().Text, "T27:1");
    return;
  }
  ImageWithWav(Wav).Save(Image);
  const std::string folder = Dir / "caf\xE9";
  std::filesystem::create_directory(folder);
  std::string program = folder + "/OutputFolderName_test";
  std::filesystem::copy_file("/proc/self/exe", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(ChildImageVariable) + "=" + Image);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  char* argv[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy in " << folder << " failed (its output above)";
  EXPECT_EQ(ReadAll(Saved(folder)), Wav);
}

TEST_F(OutputFolderName, FolderWithByteFFSetInTheEditTakesTheRun) {
  ImageWithWav(Wav).Save(Image);
  const std::string folder = Dir / "out\xFF";
  std::filesystem::create_directory(folder);
  Form1->Edit2->SetText(folder);
  const std::vector<TModalRequest> boxes = Start(Image);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().Caption, "T29:");
  EXPECT_EQ(boxes.back().Text, "T27:1");
  EXPECT_EQ(ReadAll(Saved(folder)), Wav);
  EXPECT_EQ(Form1->Edit2->Text(), folder);
}

TEST_F(OutputFolderName, FolderChosenInThePickerKeepsItsBytes) {
  ImageWithWav(Wav).Save(Image);
  const std::string folder = Dir / "caf\xE9";
  std::filesystem::create_directory(folder);
  Form1->Edit2->SetText(Dir.Path);
  for (const std::string& expected : {Dir.Path, folder}) {
    ScriptedModal modal;
    std::string initial;
    modal.AnswerWith([&](const TModalRequest& r) {
      r.Browse->Initialized();
      initial = r.Browse->InitialSelection;
      r.Browse->Changed(folder);
      return TModalAnswer{IDOK, folder};
    });
    Form1->Button6Click(nullptr);
    EXPECT_EQ(initial, expected);  // the second browse starts at the folder chosen first
    EXPECT_EQ(Form1->Edit2->Text(), folder);
  }
  const std::vector<TModalRequest> boxes = Start(Image);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().Text, "T27:1");
  EXPECT_EQ(ReadAll(Saved(folder)), Wav);
}

}  // namespace
