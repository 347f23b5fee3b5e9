#include "engine/Unit3.h"

TForm3* Form3 = nullptr;

TForm3::TForm3() : TForm(TBorderIcons::None) {
  SetCaption("备份到映像文件");
  SetClientSize(241, 172);
  SetFontHeight(-12);
  Label4 = new TLabel(this, 18, 16, "源: ");
  Label1 = new TLabel(this, 18, 40, "扇区: ");
  Label2 = new TLabel(this, 18, 64, "百分比:");
  Label3 = new TLabel(this, 18, 88, "错误: ");
  Button1 = new TSpeedButton(this, 88, 128, 75, 25, "取消");
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  SetProgressViews(&Form2View(), this);
}

TForm3::~TForm3() {
  if (&Form3View() == this) SetProgressViews(&Form2View(), nullptr);
}

void TForm3::Button1Click(TObject*) { CancelFlag = 1; }

void TForm3::FormClose(TObject*, TCloseAction& Action) {
  if (CancelFlag == 0) Action = caNone;
}

TLabel* TForm3::LabelByNumber(int Label) const {
  switch (Label) {
    case 1: return Label1;
    case 2: return Label2;
    case 3: return Label3;
    case 4: return Label4;
    default: return nullptr;
  }
}

void TForm3::SetLabel(int Label, const std::string& Text) {
  if (TLabel* label = LabelByNumber(Label)) label->SetCaption(Text);
}

std::string TForm3::GetLabel(int Label) const {
  TLabel* label = LabelByNumber(Label);
  return label ? label->Caption() : std::string();
}

void TForm3::SetLabelLeftJustified(int Label) {
  if (TLabel* label = LabelByNumber(Label)) label->SetAlignment(taLeftJustify);
}

void TForm3::SetButtonCaption(int Button, const std::string& Text) {
  if (Button == 1) Button1->SetCaption(Text);
}
