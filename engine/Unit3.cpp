/*
 * Builds the backup and scan dialog, whose Cancel button only raises CancelFlag; a request to
 * close the window is refused until that flag is nonzero.
 */
#include "engine/Unit3.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : TProgressForm("备份到映像文件", 241, 172) {
  Label4 = new TLabel(this, 18, 16, "源: ");
  Label1 = new TLabel(this, 18, 40, "扇区: ");
  Label2 = new TLabel(this, 18, 64, "百分比:");
  Label3 = new TLabel(this, 18, 88, "错误: ");
  Button1 = new TSpeedButton(this, 88, 128, 75, 25, "取消");
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  SetFaceControls({Label1, Label2, Label3, Label4}, {Button1});
  // Registered last, after SetFaceControls has received the controls behind the view.
  SetProgressViews(&Form2View(), this);
}

TForm3::~TForm3() {
  if (&Form3View() == this) SetProgressViews(&Form2View(), nullptr);
}

void TForm3::Button1Click(TObject*) { CancelFlag = 1; }

void TForm3::FormClose(TObject*, TCloseAction& Action) {
  // caNone vetoes the close; after Cancel the flag is 1 and the requested action stands.
  if (CancelFlag == 0) Action = caNone;
}
