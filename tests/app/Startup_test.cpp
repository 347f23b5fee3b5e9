#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "app/Startup.h"
#include "engine/RunUi.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "source/FaceUnit.h"
#include "source/SEShare.h"
#include "source/ZLB.h"
#include "support/BrandFiles.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/TempDir.h"
#include "support/Texts.h"
#include "texts/FaceData.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// The language module's image, as the program carries it compressed.
TBytes FaceModuleImage() {
  TZLB zlb(nullptr);
  zlb.DecompressBuffer(FaceDllData, FaceDllSize, 0);
  return TBytes(zlb.OutStream().Memory(), zlb.OutStream().Memory() + zlb.OutStream().Size());
}

TBytes Packed(const TBytes& Image) {
  TZLB zlb(nullptr);
  zlb.CompressBuffer(Image.data(), static_cast<std::int32_t>(Image.size()), 0);
  return TBytes(zlb.OutStream().Memory(), zlb.OutStream().Memory() + zlb.OutStream().Size());
}

// The image with every stored copy of an export's name spelt otherwise (same length).
TBytes Renamed(TBytes Image, const char* Name, const char* Other) {
  const std::size_t n = std::strlen(Name) + 1;  // with the NUL: no longer name matches
  int found = 0;
  for (auto at = Image.begin(); (at = std::search(at, Image.end(), Name, Name + n)) != Image.end(); ++found)
    std::copy(Other, Other + n, at);
  EXPECT_GT(found, 0) << Name;
  return Image;
}

// Later start-ups take this compressed module instead of the program's own.
struct TFaceModule {
  TBytes Data;
  explicit TFaceModule(TBytes Bytes) : Data(std::move(Bytes)) {
    TestHooks::SetFaceModuleData(Data.data(), static_cast<std::int32_t>(Data.size()));
  }
  ~TFaceModule() { TestHooks::SetFaceModuleData(nullptr, 0); }
};

struct Startup : ::testing::Test {
  void SetUp() override {
    TestApplication();
    ASSERT_TRUE(UseLanguage("zh_CN.UTF-8"));
  }
  void TearDown() override {
    BrandTitle.clear();
    BrandStatus.clear();
    BrandLink.clear();
  }
  // The steps up to the branding file, as the program's main block runs them.
  bool StartUpTo(TProgramStartup& Program, const std::string& BrandFile) {
    Program.InitializeApplication(false);
    Program.CreateForms();
    ApplyFace();
    return Program.LoadBrand(BrandFile);
  }
  int argc = 1;
  char name[16] = "quillmere-test";
  char* argv[2] = {name, nullptr};
  TempDir dir;
};

TEST_F(Startup, GoodBrandFileShowsTheWindow) {
  std::string file = dir.Write("Quillmere.dll", PackedBrand("Brand\nunused\nStatus\nfile:///readme\n"));
  ScriptedModal modal;
  {
    TProgramStartup program(argc, argv);
    ASSERT_TRUE(StartUpTo(program, file));
    EXPECT_EQ(modal.Count(), 0u);
    ASSERT_NE(Form1, nullptr);
    EXPECT_EQ(&Form2View(), Form2);
    EXPECT_EQ(&Form3View(), Form3);
    EXPECT_FALSE(Form2->Visible());
    EXPECT_FALSE(Form3->Visible());
    EXPECT_EQ(Form1->ComboBox3->ItemCount(), 3);
    Form1->Show();
    EXPECT_EQ(Form1->Caption(), "Brand" + LangText(75));
    EXPECT_EQ(Form1->StatusBar1->PanelText(2), "Status");
    EXPECT_EQ(Form1->StatusBar1->PanelText(3), "file:///readme");
  }
  // The forms are gone with the start-up, and so are their faces.
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(Form2, nullptr);
  EXPECT_NE(&Form2View(), nullptr);
}

TEST_F(Startup, MissingOrDamagedBrandFileShowsText34AndNoWindow) {
  std::string good = PackedBrand("B\nu\nS\nL\n");
  std::string files[] = {dir.File("missing.dll"), dir.Write("damaged.dll", good.substr(0, good.size() - 5)),
                         dir.Write("short.dll", PackedBrand("B\nu\nS\n"))};
  for (const auto& file : files) {
    ScriptedModal modal;
    TProgramStartup program(argc, argv);
    EXPECT_FALSE(StartUpTo(program, file)) << file;
    ASSERT_EQ(modal.Count(), 1u) << file;
    EXPECT_EQ(modal.Last()->Kind, TModalKind::ShowMessage);
    EXPECT_EQ(modal.Last()->Text, "文件\"Quillmere.dll\"错误, 程序中止运行!");
    EXPECT_FALSE(Form1->Visible());
  }
}

TEST_F(Startup, ProgramFolderOfAnyNameFindsItsBrandFile) {
  const std::string saved = ProgramDir;
  for (const std::string folder : {"caf\xE9", "\xE5\xBD\xB1\xE5\x83\x8F \xE5\xA4\x87\xE4\xBB\xBD"}) {
    std::filesystem::create_directory(dir.File(folder));
    dir.Write(folder + "/Quillmere.dll", PackedBrand("Brand\nu\nStatus\nLink\n"));
    ProgramDir = dir.File(folder) + "/";
    ScriptedModal modal;
    TProgramStartup program(argc, argv);
    EXPECT_TRUE(StartUpTo(program, TProgramStartup::BrandFileName())) << folder;
    EXPECT_EQ(modal.Count(), 0u);
    EXPECT_EQ(BrandTitle, "Brand");
    BrandTitle.clear();
  }
  ProgramDir = saved;
}

// The program itself, up to where it ends for want of its language texts.
TEST_F(Startup, ProgramWithoutItsLanguageTextsSaysWhyAndEnds) {
  const TBytes image = FaceModuleImage();
  TBytes damaged = TBytes(FaceDllData, FaceDllData + FaceDllSize);
  damaged[0] ^= 0xFF;
  TBytes notAModule = image;
  notAModule[0] = 'X';  // no "MZ"
  const struct {
    const char* Name;
    TBytes Module;
    const char* Reason;
  } cases[] = {
      {"damaged stream", damaged, "the language module cannot be decompressed: data error"},
      {"cut stream", TBytes(FaceDllData, FaceDllData + FaceDllSize / 2),
       "the language module cannot be decompressed: buffer error"},
      {"no module", Packed(notAModule), "the language module cannot be mapped"},
      {"no dllInitFace", Packed(Renamed(image, "dllInitFace", "dllInitFacX")),
       "the language module lacks dllInitFace or dllGetFace"},
      {"no dllGetFace", Packed(Renamed(image, "dllGetFace", "dllGetFacX")),
       "the language module lacks dllInitFace or dllGetFace"},
  };
  for (const auto& c : cases) {
    TFaceModule module(c.Module);
    ScriptedModal modal;
    testing::internal::CaptureStderr();
    const int code = RunProgram(argc, argv, false);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1) << c.Name;
    EXPECT_EQ(printed, std::string("Quillmere: the language texts cannot be loaded: ") + c.Reason + "\n") << c.Name;
    EXPECT_EQ(modal.Count(), 0u) << c.Name;
    EXPECT_EQ(LanguageRecord, nullptr) << c.Name;
    EXPECT_EQ(Form1, nullptr) << c.Name;
  }
  // The program's own module is used again.
  ASSERT_TRUE(UseLanguage("zh_CN.UTF-8"));
  EXPECT_EQ(LangText(2), "打开分区");
}

// The program puts the texts on its window before it reads the branding file, and without
// that file it ends after text 34 instead of going on to the message loop.
TEST_F(Startup, ProgramWithoutItsBrandFileShowsText34OverTheTranslatedWindowAndEnds) {
  if (std::filesystem::exists(TProgramStartup::BrandFileName()))
    GTEST_SKIP() << "a branding file lies beside the test program: " << TProgramStartup::BrandFileName();
  ScriptedModal modal;
  std::string button1;
  int lossReasons = -1;
  modal.AnswerWith([&](const TModalRequest&) {
    if (Form1) button1 = Form1->Button1->Caption(), lossReasons = Form1->ComboBox3->ItemCount();
    TModalAnswer ok;
    ok.Result = IDOK;
    return ok;
  });
  // Should the program go on to its message loop, its window is closed as soon as it shows.
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (Form1 && Form1->Visible()) Form1->Close();
  });
  closer.start(10);
  EXPECT_EQ(RunProgram(argc, argv, false), 1);
  ASSERT_EQ(modal.Count(), 1u);
  EXPECT_EQ(modal.Last()->Kind, TModalKind::ShowMessage);
  EXPECT_EQ(modal.Last()->Text, "文件\"Quillmere.dll\"错误, 程序中止运行!");
  EXPECT_EQ(button1, "打开分区");
  EXPECT_EQ(lossReasons, 3);
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(LanguageRecord, nullptr);  // the units are finalized on the way out
}

TEST_F(Startup, BrandFileLiesInTheProgramsFolder) {
  std::string name = TProgramStartup::BrandFileName();
  EXPECT_EQ(name.substr(name.size() - 14), "/Quillmere.dll");
}

}  // namespace
