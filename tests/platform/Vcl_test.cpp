#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "support/QtApp.h"
#include "support/ScriptedModal.h"
#include "support/TempDir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Qt needs its application object before the first widget, so TestApplication comes before the
// form. The controls are locals of the tests and are destroyed before the form, which lives as
// long as the fixture.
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
  // Qt separates the patterns of one filter by spaces, where the VCL text uses semicolons.
  EXPECT_EQ(QtFilter("Media|*.avi;*.mp4"), "Media (*.avi *.mp4)");
  // Only a pattern that is exactly "*.*" becomes "*"; "*.*.bak" merely begins with it and stays as
  // it is.
  EXPECT_EQ(QtFilter("Some|*.img;*.*;*.*.bak"), "Some (*.img * *.*.bak)");
  EXPECT_EQ(QtFilter(""), "");
  // Qt's own matching of the translated "all files" lists a dd image called disk.
  TempDir dir;
  dir.Write("disk", std::string(512, '\0'));
  const QString all = QString::fromStdString(QtFilter("All|*.*"));
  // Takes the patterns back out of the Qt text: "All (*)" gives "*)" after the bracket, then "*"
  // without its last character.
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
  // The answer "/tmp/out" has no extension, so DefaultExt is added; its own dot is not doubled.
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
  // Setting the index from code is silent; Choose below stands for the user's choice and does run
  // OnClick.
  combo.SetItemIndex(2);
  combo.SetItemIndex(0);
  EXPECT_EQ(clicks, 0);
  combo.AddItem("d");
  EXPECT_EQ(combo.ItemIndex(), 0);
  combo.Choose(1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(combo.Text(), "b");
  // The four items have indexes 0 to 3, so 9 clears the selection.
  combo.SetItemIndex(9);
  EXPECT_EQ(combo.ItemIndex(), -1);
}

TEST_F(Vcl, EditKeysReachTheHandlersFirst) {
  TEdit edit(owner.get(), 0, 0, 80, 24);
  std::vector<int> downs, presses;
  // The key is passed by reference, so a handler can change what the edit goes on with; this one
  // only records it.
  edit.OnKeyDown = [&](TObject*, WORD& Key, TShiftState) { downs.push_back(Key); };
  edit.OnKeyPress = [&](TObject*, char& Key) {
    presses.push_back(Key);
    // Setting the key to 0 drops the character: 'x' is recorded in presses but is missing from the
    // final text "5".
    if (Key == 'x') Key = 0;  // swallowed
  };
  for (auto [key, text] : {std::pair{Qt::Key_Up, ""}, {Qt::Key_PageDown, ""}, {Qt::Key_Return, "\r"},
                           {Qt::Key_5, "5"}, {Qt::Key_X, "x"}}) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
    QCoreApplication::sendEvent(&edit, &event);
  }
  // All five keys reach OnKeyDown, as virtual key codes. Up and PageDown carry no character, so
  // OnKeyPress sees only the other three.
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
  // The Clear and both Adds are held back, so the widget still has the text from before
  // BeginUpdate.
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
  // The 16 asked for is only a minimum: the height grows to the font's need, while the width stays
  // at 339 even if the text is longer.
  EXPECT_EQ(label.Height(), std::max(16, label.sizeHint().height()));
  QFont tall = label.font();
  tall.setPixelSize(30);
  // A font change must work out the height again without touching the width.
  label.setFont(tall);
  EXPECT_EQ(label.Width(), 339);
  EXPECT_GE(label.Height(), label.sizeHint().height());
}

// What a label or a status bar holds is current at once; the widget takes a new text at most
// every PushIntervalMs, and always before a box shows or the form closes.
TEST_F(Vcl, TextsAreCurrentAtOnceAndReachTheWidgetBeforeABoxOrAClose) {
  TDeferredText::TTestClock clock;
  owner->SetClientSize(400, 100);
  TLabel label(owner.get(), 100, 10, "", taRightJustify);
  label.SetRightEdge(200);
  owner->Show();
  label.SetCaption("one");
  EXPECT_EQ(label.text().toStdString(), "one");  // nothing shown lately: at once
  label.SetCaption("a longer two");
  EXPECT_EQ(label.Caption(), "a longer two");
  EXPECT_EQ(label.text().toStdString(), "one");

  std::string shown;
  {
    ScriptedModal modal;
    modal.AnswerWith([&](const TModalRequest&) {
      shown = label.text().toStdString();
      return TModalAnswer{IDOK, {}};
    });
    Application->MessageBox("text", "caption", MB_OK);
  }
  EXPECT_EQ(shown, "a longer two");

  // Reading the place brings the text in: it is what the place follows.
  label.SetCaption("three");
  label.SetCaption("a much, much longer three");
  EXPECT_EQ(label.Left() + label.Width(), 200);
  EXPECT_EQ(label.Width(), label.sizeHint().width());

  label.SetCaption("four");
  label.SetCaption("five");
  owner->Close();
  EXPECT_EQ(label.text().toStdString(), "five");
}

// The widget takes a text at once when it took none for 25 ms, else the waiting text 25 ms after
// the last one it took.
TEST_F(Vcl, WidgetTakesATextAtMostEvery25Milliseconds) {
  TDeferredText::TTestClock clock;
  TLabel label(owner.get(), 10, 10);
  TStatusBar bar(owner.get(), 22, {100, 150});
  owner->Show();
  auto set = [&](const std::string& Text) {
    label.SetCaption(Text);
    bar.SetPanelText(0, Text);
  };
  auto waiting = [&] { return std::pair{label.TextPending(), bar.TextPending()}; };
  set("one");
  EXPECT_EQ(label.text().toStdString(), "one");
  EXPECT_EQ(waiting(), std::pair(false, false));
  clock.Advance(24);
  set("two");
  EXPECT_EQ(waiting(), std::pair(true, true));
  clock.Advance(1);
  EXPECT_EQ(label.text().toStdString(), "two");
  EXPECT_EQ(waiting(), std::pair(false, false));
  clock.Advance(24);
  set("three");
  EXPECT_EQ(waiting(), std::pair(true, true));
  clock.Advance(1);  // 25 ms after "two", not after "three"
  EXPECT_EQ(label.text().toStdString(), "three");
  clock.Advance(25);
  set("four");
  EXPECT_EQ(label.text().toStdString(), "four");
  EXPECT_EQ(waiting(), std::pair(false, false));
}

TEST_F(Vcl, ManyTextsInQuickSuccessionArePaintedSeldom) {
  TDeferredText::TTestClock clock;
  owner->SetClientSize(400, 100);
  TLabel label(owner.get(), 10, 10);
  TStatusBar bar(owner.get(), 22, {100, 150});
  struct TPaints : QObject {
    int Label = 0, Bar = 0;
    QObject *LabelWidget = nullptr, *BarWidget = nullptr;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
      if (Event->type() == QEvent::Paint) ++(Watched == LabelWidget ? Label : Bar);
      return false;
    }
  } paints;
  paints.LabelWidget = &label;
  paints.BarWidget = &bar;
  label.installEventFilter(&paints);
  bar.installEventFilter(&paints);
  owner->Show();
  QCoreApplication::processEvents();
  paints.Label = paints.Bar = 0;
  // A text a millisecond for 200 ms: the widget takes the first, and then the one waiting every
  // 25 ms, the last at 200 ms.
  std::vector<std::string> taken;
  for (int i = 0; i < 200; ++i) {
    label.SetCaption("sector " + std::to_string(i));
    bar.SetPanelText(0, "sector " + std::to_string(i));
    ASSERT_EQ(label.Caption(), "sector " + std::to_string(i));
    ASSERT_EQ(bar.PanelText(0), "sector " + std::to_string(i));
    QCoreApplication::processEvents();
    clock.Advance(1);
    if (taken.empty() || taken.back() != label.text().toStdString()) taken.push_back(label.text().toStdString());
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"sector 0", "sector 24", "sector 49", "sector 74", "sector 99",
                                             "sector 124", "sector 149", "sector 174", "sector 199"}));
  EXPECT_FALSE(bar.TextPending());
  QCoreApplication::processEvents();
  EXPECT_LE(paints.Label, 9);
  EXPECT_LE(paints.Bar, 9);
}

// By the machine's clock, the toolkit's timer puts the waiting texts on by itself.
TEST_F(Vcl, WaitingTextsGoOnByThemselves) {
  TLabel label(owner.get(), 10, 10);
  TStatusBar bar(owner.get(), 22, {100, 150});
  owner->Show();
  for (const char* text : {"one", "two"}) {
    label.SetCaption(text);
    bar.SetPanelText(0, text);
  }
  // However loaded the machine, the push comes; the deadline only ends a test that waits in vain.
  QElapsedTimer wait;
  wait.start();
  while ((label.TextPending() || bar.TextPending()) && wait.elapsed() < 10000) QCoreApplication::processEvents();
  EXPECT_FALSE(label.TextPending());
  EXPECT_FALSE(bar.TextPending());
  EXPECT_EQ(label.text().toStdString(), "two");
}

// The toolkit's pump is called as often as ever, but processes events at most once a millisecond;
// a click waits no longer than that.
TEST_F(Vcl, ToolkitPumpAnswersAClickAtOnceAndProcessesAtMostOnceAMillisecond) {
  struct TPumpLife {
    TPumpLife() { InstallMessagePump(); }
    // The pump is removed in a destructor, so it also goes when a failed ASSERT leaves the test
    // early.
    ~TPumpLife() { Application->SetMessagePump(nullptr); }
  } pump;
  TSpeedButton pause(owner.get(), 0, 0, 73, 25, "Pause", 32, true);
  int clicks = 0;
  pause.OnClick = [&](TObject*) { ++clicks; };
  owner->Show();
  auto click = [&] {
    // The events are posted and not sent, so the button gets them only when the pump processes
    // events. Qt deletes them after delivery.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(&pause, new QMouseEvent(type, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                                                          Qt::LeftButton, Qt::NoModifier));
  };
  // More than a millisecond passes since earlier processing, so the next pump is not skipped.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  click();
  Application->ProcessMessages();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(pause.Down());

  // One event pending before every pump: each processing delivers exactly one.
  struct TCounter : QObject {
    int Seen = 0;
    bool event(QEvent* Event) override {
      if (Event->type() != QEvent::User) return QObject::event(Event);
      ++Seen;
      return true;
    }
  } counter;
  int posted = 0;
  long pumps = 0;
  const auto from = std::chrono::steady_clock::now();
  auto spent = std::chrono::milliseconds(0);
  // For 5 ms, and on until two processings came (a loaded machine may hold the test up).
  while ((spent.count() < 5 || counter.Seen < 2) && spent.count() < 2000) {
    // A new event is posted only after the last one was seen. With never more than one pending,
    // Seen counts the times events were processed, not the events in a batch.
    if (counter.Seen == posted) QCoreApplication::postEvent(&counter, new QEvent(QEvent::User)), ++posted;
    Application->ProcessMessages();
    ++pumps;
    spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  }
  EXPECT_GE(counter.Seen, 2);  // the processing still comes when the millisecond is over
  // One processing per millisecond and one at the start: after 5 ms there may be at most 6.
  EXPECT_LE(counter.Seen, spent.count() + 1);
  // More pumps than processings shows that some calls returned without processing events.
  EXPECT_GT(pumps, counter.Seen);

  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  click();
  Application->ProcessMessages();
  EXPECT_EQ(clicks, 2);
  // The button toggles: the first click left it down and this one lets it up.
  EXPECT_FALSE(pause.Down());
}

TEST_F(Vcl, FormCloseMayBeRefused) {
  bool allow = false;
  owner->OnClose = [&](TObject*, TCloseAction& Action) {
    // Leaving Action alone lets the form close; caNone keeps it open and makes Close return false.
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
  // The bar sits at the bottom of the client area: 100 - 22 = 78, and after the form grows 300 -
  // 22 = 278.
  EXPECT_EQ(bar.Top(), 78);
  EXPECT_EQ(bar.Width(), 400);
  EXPECT_EQ(bar.PanelWidth(1), 150);
  bar.SetPanelText(1, "x");
  // There are only panels 0 and 1; writing to another index does nothing, and reading it gives an
  // empty text.
  bar.SetPanelText(5, "ignored");
  EXPECT_EQ(bar.PanelText(1), "x");
  EXPECT_EQ(bar.PanelText(5), "");
  owner->SetClientHeight(300);
  EXPECT_EQ(bar.Top(), 278);
}

}  // namespace
