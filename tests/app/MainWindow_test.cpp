/*
 * Drives the main window without an open source: its stored layout, the steps of the first show,
 * and the clicks that open a link or a folder. Each test gets a new form, and Form1 and the brand
 * texts are globals that TearDown resets. ScriptedModal stands in for dialogs and shell calls and
 * records the requests, so a test can count them and look at their paths. Texts are compared with
 * LangText because the fixture chooses no language.
 */
#include "app/BrandFile.h"
#include "app/Briskou.h"
#include "engine/GlbDef.h"
#include "engine/ScanSettings.h"
#include "source/FaceUnit.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct MainWindow : ::testing::Test {
  void SetUp() override {
    TestApplication();
    Form1 = new TForm1();
    Form1->ApplyLanguage();
  }
  // Deleting is harmless when a test has already destroyed the form and set Form1 to null.
  void TearDown() override {
    delete Form1;
    Form1 = nullptr;
    BrandTitle.clear();
    BrandStatus.clear();
    BrandLink.clear();
  }
  // Sends the press straight to the status bar and returns once it is handled. Only X varies; the
  // height of 5 is fixed.
  static void PressStatusBar(int X, Qt::MouseButton Button) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(X, 5), QPointF(X, 5), Button, Button, Qt::NoModifier);
    QCoreApplication::sendEvent(Form1->StatusBar1, &press);
  }
};

TEST_F(MainWindow, StoredFormBeforeAnySourceIsOpen) {
  EXPECT_EQ(Form1->ClientWidth(), 870);
  EXPECT_EQ(Form1->ClientHeight(), 238);
  EXPECT_FALSE(Form1->GroupBox1->Visible());
  for (QWidget* w : std::initializer_list<QWidget*>{Form1->Memo1, Form1->Edit1, Form1->Button5, Form1->Button8,
                                                   Form1->Button3, Form1->Button4, Form1->Button9})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(Form1->Button1->Enabled());
  EXPECT_TRUE(Form1->Button10->Enabled());
  EXPECT_TRUE(Form1->DriveComboBox1->isEnabled());
  EXPECT_EQ(Form1->ComboBox2->ItemCount(), 5);
  EXPECT_EQ(Form1->ComboBox2->ItemIndex(), -1);
  EXPECT_EQ(Form1->ComboBox1->ItemIndex(), -1);
  EXPECT_EQ(Form1->ComboBox1->Item(8), "128K");
  EXPECT_EQ(Form1->ComboBox3->ItemCount(), 3);  // appended by the language step
  EXPECT_EQ(Form1->Button9->Caption(), ">|");
  EXPECT_TRUE(Form1->chkAVI->Checked());
  EXPECT_FALSE(Form1->chkWAV->Checked());
  // The bar is 22 high and sits on the lower edge: 238 - 22 = 216.
  EXPECT_EQ(Form1->StatusBar1->Top(), 238 - 22);
  EXPECT_EQ(Form1->StatusBar1->Width(), 870);
  EXPECT_EQ(Form1->Label16->Caption(), "");
  EXPECT_TRUE(Form1->Memo1->isReadOnly());
  EXPECT_TRUE(QFontInfo(Form1->Memo1->font()).fixedPitch());
  // The output folder defaults to the program's folder.
  std::string folder = Form1->Edit2->Text();
  // Must stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // The link names the running test program, so the expected folder is that of the executable and
  // not the working directory.
  EXPECT_EQ(folder, std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

// Left plus Width has to stay 514 whatever the text: a longer caption widens the label and moves
// its left edge, instead of pushing it into ComboBox1.
TEST_F(MainWindow, RightJustifiedLabelsEndAtTheirControl) {
  Form1->Label6->SetCaption("a cluster size label");
  EXPECT_EQ(Form1->Label6->Left() + Form1->Label6->Width(), 514);
  EXPECT_LT(Form1->Label6->Left() + Form1->Label6->Width(), Form1->ComboBox1->Left());
}

TEST_F(MainWindow, FirstShowStepsRunOnce) {
  // The space at the end must survive, as it separates the title from the version text.
  BrandTitle = "Brand ";
  BrandStatus = "status";
  BrandLink = "file:///nowhere/README.md";
  Form1->Show();
  std::string caption = Form1->Caption();
  EXPECT_EQ(caption, "Brand " + LangText(75));
  EXPECT_EQ(Form1->StatusBar1->PanelText(2), "status");
  EXPECT_EQ(Form1->StatusBar1->PanelText(3), "file:///nowhere/README.md");
  EXPECT_EQ(Form1->ComboBox3->ItemIndex(), lrDeleted);

  // A run hides the window and shows it again: the user's choice stays.
  Form1->ComboBox3->SetItemIndex(lrRepartitioned);
  // Neither this caption nor the choice above is what the first show sets, so a second run of
  // those steps would be seen.
  Form1->SetCaption("changed");
  Form1->HideMain();
  Form1->ShowMain();
  EXPECT_EQ(Form1->ComboBox3->ItemIndex(), lrRepartitioned);
  EXPECT_EQ(Form1->Caption(), "changed");
}

// With no title the status panels are left alone as well, which the text put in panel 2 beforehand
// shows.
TEST_F(MainWindow, EmptyBrandTitleGivesTheProgramsOwnCaption) {
  Form1->StatusBar1->SetPanelText(2, "kept");
  Form1->Show();
  EXPECT_EQ(Form1->Caption(), LangText(1));
  EXPECT_EQ(Form1->StatusBar1->PanelText(2), "kept");
}

// The limit is exclusive: a press at 650 does nothing and one at 651 opens the link. The three
// presses use different buttons, because the button does not matter.
TEST_F(MainWindow, StatusBarOpensTheLinkRightOf650) {
  BrandLink = "file:///somewhere/README.md";
  ScriptedModal modal;
  modal.AlwaysAnswer(TModalKind::ShellOpen, IDOK);
  PressStatusBar(650, Qt::LeftButton);
  EXPECT_EQ(modal.Count(), 0u);
  PressStatusBar(651, Qt::RightButton);
  // An assertion, since Last() is dereferenced right after it.
  ASSERT_EQ(modal.Count(), 1u);
  EXPECT_EQ(modal.Last()->Kind, TModalKind::ShellOpen);
  EXPECT_EQ(modal.Last()->Path, BrandLink);
  PressStatusBar(860, Qt::MiddleButton);
  EXPECT_EQ(modal.Count(), 2u);
}

// The form grows from 238 to 542, and the status bar has to follow the lower edge to 520. The
// second click brings back the old height.
TEST_F(MainWindow, MoreButtonShowsAndHidesTheViewer) {
  Form1->SpeedButton1->Click();
  EXPECT_TRUE(Form1->SpeedButton1->Down());
  EXPECT_EQ(Form1->ClientHeight(), 542);
  EXPECT_EQ(Form1->StatusBar1->Top(), 542 - 22);
  Form1->SpeedButton1->Click();
  EXPECT_EQ(Form1->ClientHeight(), 238);
}

TEST_F(MainWindow, ViewFolderOpensOnlyAnExistingFolder) {
  ScriptedModal modal;
  modal.AlwaysAnswer(TModalKind::ShellOpen, IDOK);
  // Neither a missing folder nor an empty text may reach the shell; the count is taken after both
  // clicks.
  Form1->Edit2->SetText("/no/such/folder/");
  Form1->Button7->Click();
  Form1->Edit2->SetText("");
  Form1->Button7->Click();
  EXPECT_EQ(modal.Count(), 0u);
  std::string tmp = std::filesystem::temp_directory_path().string();
  Form1->Edit2->SetText(tmp);
  Form1->Button7->Click();
  ASSERT_EQ(modal.Count(), 1u);
  EXPECT_EQ(modal.Last()->Path, tmp);
}

// The found list is global and not part of the form, yet destroying the form must empty it, the
// counter as well as the sectors.
TEST_F(MainWindow, DestroyingTheWindowFreesTheFoundList) {
  AddFound(7, skAVI);
  delete Form1;
  Form1 = nullptr;
  EXPECT_EQ(FoundCount, 0);
  EXPECT_TRUE(FoundSectors.empty());
}

}  // namespace
