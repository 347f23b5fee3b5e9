/*
 * Checks the two progress dialogs as real Qt forms: their stored layout, label justification,
 * centring, and how their buttons steer a running operation. A click reaches the operation only
 * through the globals RunState and CancelFlag, which outlive a test, so the fixture resets both
 * and builds new forms each time.
 */
#include "engine/Unit2.h"
#include "engine/Unit3.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

struct ProgressDialogs : ::testing::Test {
  void SetUp() override {
    // Comes first because Qt widgets can only be constructed once an application object exists.
    TestApplication();
    RunState = rsRun;
    CancelFlag = 0;
    form2 = std::make_unique<TForm2>();
    form3 = std::make_unique<TForm3>();
  }
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TForm3> form3;
};

TEST_F(ProgressDialogs, StoredFormsAndTheirFaces) {
  EXPECT_EQ(form2->Caption(), "正在恢复文件");
  EXPECT_EQ(form2->ClientWidth(), 271);
  EXPECT_EQ(form2->ClientHeight(), 153);
  EXPECT_EQ(form3->Caption(), "备份到映像文件");
  EXPECT_EQ(form3->ClientWidth(), 241);
  EXPECT_EQ(form3->ClientHeight(), 172);
  EXPECT_FALSE(form2->Visible());
  EXPECT_FALSE(form3->Visible());
  // The view accessors must already lead to the forms SetUp built, though the test registers
  // nothing itself.
  EXPECT_EQ(&Form2View(), form2.get());
  EXPECT_EQ(&Form3View(), form3.get());
  EXPECT_EQ(form3->Button1->Caption(), "取消");
  for (TForm* form : {static_cast<TForm*>(form2.get()), static_cast<TForm*>(form3.get())}) {
    EXPECT_EQ(form->font().pixelSize(), 12);
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
  }
  // The faces' button numbers reach the buttons the operations mean.
  form2->SetButtonCaption(1, "pause");
  form2->SetButtonCaption(2, "stop");
  form3->SetButtonCaption(1, "cancel");
  form3->SetButtonCaption(2, "none");
  EXPECT_EQ(form2->SpeedButton1->Caption(), "pause");
  EXPECT_EQ(form2->Button2->Caption(), "stop");
  EXPECT_EQ(form3->Button1->Caption(), "cancel");
}

TEST_F(ProgressDialogs, RightJustifiedLabelsKeepTheirRightEdge) {
  for (int i = 1; i <= 4; ++i) {
    form2->SetLabel(i, "a much longer text than before");
    TLabel* label = i == 1 ? form2->Label1 : i == 2 ? form2->Label2 : i == 3 ? form2->Label3 : form2->Label4;
    // Left plus width stays 82, so a label that grows must move left: at width 60 it starts at 22,
    // at width 70 at 12.
    EXPECT_EQ(label->Left() + label->Width(), 82) << i;
  }
  int left = form3->Label1->Left();
  form3->SetLabel(1, "another, longer text");
  EXPECT_EQ(form3->Label1->Left(), left);
  EXPECT_EQ(form3->GetLabel(1), "another, longer text");
  // Turned left-justified, a label keeps the left edge it has.
  form2->SetLabel(3, "x");
  // Read while the label is still right-justified and holds only "x"; switching the justification
  // must not move it.
  int leftNow = form2->Label3->Left();
  form2->SetLabelLeftJustified(3);
  form2->SetLabel(3, "a long text that grows to the right");
  EXPECT_EQ(form2->Label3->Left(), leftNow);
}

TEST_F(ProgressDialogs, CentredWheneverShown) {
  const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
  // Form3 refuses to close while this is 0, which would fail the Close check in the loop.
  CancelFlag = 1;
  for (TForm* form : {static_cast<TForm*>(form2.get()), static_cast<TForm*>(form3.get())}) {
    for (int show = 0; show < 2; ++show) {
      form->TForm::Show();
      QCoreApplication::processEvents();
      const QPointF off = QRectF(form->geometry()).center() - QRectF(desktop).center();
      // An odd size in an even space cannot be centred exactly: 271 in 1920 leaves 824.5 on each
      // side. Half a pixel on both axes adds up to the 1.0 allowed.
      EXPECT_LE(std::abs(off.x()) + std::abs(off.y()), 1.0) << form->Caption() << show;
      // Moved away (as a user drags it) before the next operation shows it again.
      form->move(desktop.topLeft() + QPoint(5, 5));
      EXPECT_TRUE(form->TForm::Close());
    }
  }
}

TEST_F(ProgressDialogs, PauseTogglesAndStopStops) {
  form2->SpeedButton1->Click();
  EXPECT_TRUE(form2->SpeedButton1->Down());
  EXPECT_EQ(RunState, rsPause);
  form2->SpeedButton1->Click();
  EXPECT_EQ(RunState, rsRun);
  // Pauses again, so that the stop is tested from rsPause and not from rsRun.
  form2->SpeedButton1->Click();
  form2->Button2->Click();  // Stop while paused
  EXPECT_EQ(RunState, rsStop);
}

TEST_F(ProgressDialogs, Form3RefusesToCloseWhileAnOperationRuns) {
  form3->TForm::Show();
  EXPECT_FALSE(form3->TForm::Close());
  EXPECT_TRUE(form3->Visible());
  form3->Button1->Click();
  // A repeated click must leave the flag at 1; a toggle would return it to 0 and a counter would
  // reach 2.
  form3->Button1->Click();
  EXPECT_EQ(CancelFlag, 1);
  EXPECT_TRUE(form3->TForm::Close());
  EXPECT_FALSE(form3->Visible());
}

}  // namespace
