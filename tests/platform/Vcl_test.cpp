#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/TempDir.h"

#include <QDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Vcl : ::testing::Test {
  void SetUp() override {
    TestApplication();
    owner = std::make_unique<TForm>();
  }
  std::unique_ptr<TForm> owner;
};

TEST_F(Vcl, FilterOfTheFileDialogs) {
  // "*.*" is every file, also one without a dot; in Qt that is "*".
  EXPECT_EQ(QtFilter("Images(*.img)|*.img|All(*.*)|*.*"), "Images(*.img) (*.img);;All(*.*) (*)");
  EXPECT_EQ(QtFilter("Media|*.avi;*.mp4"), "Media (*.avi *.mp4)");
  EXPECT_EQ(QtFilter("Some|*.img;*.*;*.*.bak"), "Some (*.img * *.*.bak)");
  EXPECT_EQ(QtFilter(""), "");
  // Qt's own matching of the translated "all files" lists a dd image called disk.
  TempDir dir;
  dir.Write("disk", std::string(512, '\0'));
  const QString all = QString::fromStdString(QtFilter("All|*.*"));
  const QStringList patterns = all.section('(', 1).chopped(1).split(' ');
  EXPECT_EQ(QDir(QString::fromStdString(dir.Path())).entryList(patterns, QDir::Files), QStringList{"disk"});
}

TEST_F(Vcl, FileDialogsGoThroughTheSeam) {
  ScriptedModal modal;
  modal.Answer(IDOK, "/tmp/out");
  TSaveDialog save;
  save.DefaultExt = ".img";
  save.Filter = "A|*.img";
  ASSERT_TRUE(save.Execute());
  EXPECT_EQ(save.FileName, "/tmp/out.img");  // typed without an extension
  EXPECT_EQ(modal.Last()->Kind, TModalKind::SaveDialog);
  EXPECT_EQ(modal.Last()->Filter, "A|*.img");
  modal.Answer(IDCANCEL);
  TOpenDialog open;
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.FileName, "");
}

TEST_F(Vcl, ComboRunsItsHandlerOnlyOnAChoice) {
  TComboBox combo(owner.get(), 0, 0, 60, {"a", "b", "c"});
  int clicks = 0;
  combo.OnClick = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &combo);
    ++clicks;
  };
  EXPECT_EQ(combo.ItemIndex(), -1);
  combo.SetItemIndex(2);
  combo.SetItemIndex(0);
  EXPECT_EQ(clicks, 0);
  combo.AddItem("d");
  EXPECT_EQ(combo.ItemIndex(), 0);
  combo.Choose(1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(combo.Text(), "b");
  combo.SetItemIndex(9);
  EXPECT_EQ(combo.ItemIndex(), -1);
}

TEST_F(Vcl, EditKeysReachTheHandlersFirst) {
  TEdit edit(owner.get(), 0, 0, 80, 24);
  std::vector<int> downs, presses;
  edit.OnKeyDown = [&](TObject*, WORD& Key, TShiftState) { downs.push_back(Key); };
  edit.OnKeyPress = [&](TObject*, char& Key) {
    presses.push_back(Key);
    if (Key == 'x') Key = 0;  // swallowed
  };
  for (auto [key, text] : {std::pair{Qt::Key_Up, ""}, {Qt::Key_PageDown, ""}, {Qt::Key_Return, "\r"},
                           {Qt::Key_5, "5"}, {Qt::Key_X, "x"}}) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QCoreApplication::sendEvent(&edit, &event);
  }
  EXPECT_EQ(downs, (std::vector<int>{VK_UP, VK_NEXT, VK_RETURN, '5', 'X'}));
  EXPECT_EQ(presses, (std::vector<int>{13, '5', 'x'}));
  EXPECT_EQ(edit.Text(), "5");
}

TEST_F(Vcl, MemoLinesAndTheirUpdate) {
  TMemo memo(owner.get(), 0, 0, 300, 200);
  memo.Lines.Add("one");
  memo.Lines.BeginUpdate();
  memo.Lines.Clear();
  memo.Lines.Add("two");
  memo.Lines.Add("three");
  EXPECT_EQ(memo.toPlainText().toStdString(), "one");  // nothing shown before the end
  memo.Lines.EndUpdate();
  EXPECT_EQ(memo.toPlainText().toStdString(), "two\nthree");
  EXPECT_EQ(memo.Lines.Count(), 2);
  EXPECT_EQ(memo.Lines[1], "three");
  memo.Clear();
  EXPECT_EQ(memo.toPlainText().toStdString(), "");
  EXPECT_TRUE(QFontInfo(memo.font()).fixedPitch());
}

TEST_F(Vcl, FixedLabelKeepsItsWidthAndShowsItsWholeLine) {
  TLabel label(owner.get(), 512, 44);
  label.SetFixedBounds(512, 44, 339, 16);
  label.SetCaption("a name that is much longer than the label is wide, on and on and on and on");
  EXPECT_EQ(label.Left(), 512);
  EXPECT_EQ(label.Width(), 339);
  EXPECT_EQ(label.Height(), std::max(16, label.sizeHint().height()));
  QFont tall = label.font();
  tall.setPixelSize(30);
  label.setFont(tall);
  EXPECT_EQ(label.Width(), 339);
  EXPECT_GE(label.Height(), label.sizeHint().height());
}

TEST_F(Vcl, FormCloseMayBeRefused) {
  bool allow = false;
  owner->OnClose = [&](TObject*, TCloseAction& Action) {
    if (!allow) Action = caNone;
  };
  owner->Show();
  EXPECT_FALSE(owner->Close());
  EXPECT_TRUE(owner->Visible());
  allow = true;
  EXPECT_TRUE(owner->Close());
  EXPECT_FALSE(owner->Visible());
}

TEST_F(Vcl, StatusBarPanelsHaveFixedWidths) {
  owner->SetClientSize(400, 100);
  TStatusBar bar(owner.get(), 22, {100, 150});
  EXPECT_EQ(bar.Top(), 78);
  EXPECT_EQ(bar.Width(), 400);
  EXPECT_EQ(bar.PanelWidth(1), 150);
  bar.SetPanelText(1, "x");
  bar.SetPanelText(5, "ignored");
  EXPECT_EQ(bar.PanelText(1), "x");
  EXPECT_EQ(bar.PanelText(5), "");
  owner->SetClientHeight(300);
  EXPECT_EQ(bar.Top(), 278);
}

}  // namespace
