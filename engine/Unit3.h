// The progress dialog of the backup and of the scan, with Cancel.
#pragma once

#include "engine/RunFlags.h"
#include "engine/RunUi.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

class TForm3 : public TForm, public TProgressView {
 public:
  TForm3();
  ~TForm3() override;

  TLabel* Label1;
  TLabel* Label2;
  TSpeedButton* Button1;
  TLabel* Label3;
  TLabel* Label4;

  void Button1Click(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

  // TProgressView
  void SetFontName(const std::string& Name) override { TForm::SetFontName(Name); }
  void SetCaption(const std::string& Text) override { TForm::SetCaption(Text); }
  void SetLabel(int Label, const std::string& Text) override;
  std::string GetLabel(int Label) const override;
  void SetLabelLeftJustified(int Label) override;
  void SetButtonCaption(int Button, const std::string& Text) override;
  void Show() override { TForm::Show(); }
  void Close() override { TForm::Close(); }

 private:
  TLabel* LabelByNumber(int Label) const;
};

extern TForm3* Form3;
