/*
 * Builds the recovery dialog and turns its button clicks into RunState values. It registers itself
 * as the Form2 view once its controls exist and withdraws on destruction.
 */
#include "engine/Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2() : TProgressForm("正在恢复文件", 271, 153) {
  // The labels end at x = 82, one under the other.
  Label4 = new TLabel(this, 64, 11, "源: ", taRightJustify);
  Label4->SetRightEdge(82);
  Label2 = new TLabel(this, 40, 35, "已扫描: ", taRightJustify);
  Label2->SetRightEdge(82);
  Label3 = new TLabel(this, 52, 59, "扇区: ", taRightJustify);
  Label3->SetRightEdge(82);
  Label1 = new TLabel(this, 28, 83, "恢复成功: ", taRightJustify);
  Label1->SetRightEdge(82);
  SpeedButton1 = new TSpeedButton(this, 40, 112, 73, 25, "暂停", 32, true);
  SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
  Button2 = new TSpeedButton(this, 160, 112, 75, 25, "停止");
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  // Listed in the face's numbering, SpeedButton1 as 1 and Button2 as 2, not in order of creation.
  SetFaceControls({Label1, Label2, Label3, Label4}, {SpeedButton1, Button2});
  // Both views are set together, so the current Form3 view is passed back unchanged.
  SetProgressViews(this, &Form3View());
}

TForm2::~TForm2() {
  // A dialog that has since been replaced must not unregister its successor.
  if (&Form2View() == this) SetProgressViews(nullptr, &Form3View());
}

void TForm2::SpeedButton1Click(TObject*) { RunState = SpeedButton1->Down() ? rsPause : rsRun; }

void TForm2::Button2Click(TObject*) { RunState = rsStop; }
