// The recovery progress dialog: the carving passes, with Pause and Stop.
#pragma once

#include "engine/RunFlags.h"
#include "engine/RunUi.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

class TForm2 : public TForm, public TProgressView {
 public:
  TForm2();
  ~TForm2() override;

  TLabel* Label1;
  TLabel* Label2;
  TSpeedButton* Button2;
  TSpeedButton* SpeedButton1;
  TLabel* Label3;
  TLabel* Label4;

  void SpeedButton1Click(TObject* Sender);
  void Button2Click(TObject* Sender);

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

extern TForm2* Form2;
