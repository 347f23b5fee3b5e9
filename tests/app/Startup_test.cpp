#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "app/Startup.h"
#include "engine/RunUi.h"
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "source/FaceUnit.h"
#include "source/SEShare.h"
#include "support/BrandFiles.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/TempDir.h"
#include "support/Texts.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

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

TEST_F(Startup, BrandFileLiesInTheProgramsFolder) {
  std::string name = TProgramStartup::BrandFileName();
  EXPECT_EQ(name.substr(name.size() - 14), "/Quillmere.dll");
}

}  // namespace
