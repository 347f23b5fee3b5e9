// What the two progress dialogs share: their stored frame and the face the running operation sees.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/RunUi.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Forms.h"

class TProgressForm : public TForm, public TProgressView {
 public:
  // No border icons, a fixed border, the stored font height.
  TProgressForm(const std::string& Caption, int ClientWidth, int ClientHeight);

  // TProgressView
  void SetFontName(const std::string& Name) override { TForm::SetFontName(Name); }
  void SetCaption(const std::string& Text) override { TForm::SetCaption(Text); }
  void SetLabel(int Label, const std::string& Text) override;
  std::string GetLabel(int Label) const override;
  void SetLabelLeftJustified(int Label) override;
  void SetButtonCaption(int Button, const std::string& Text) override;
  void Show() override { TForm::Show(); }
  void Close() override { TForm::Close(); }

 protected:
  // The controls behind the face's numbers: Label1 to Label4, and the buttons from 1 on.
  void SetFaceControls(const std::array<TLabel*, 4>& Labels, const std::vector<TSpeedButton*>& Buttons);
  // Centred on the desktop at every show, not only the first: each operation brings it back there.
  void showEvent(QShowEvent* Event) override;

 private:
  TLabel* LabelByNumber(int Label) const;
  std::array<TLabel*, 4> FLabels{};
  std::vector<TSpeedButton*> FButtons;
};
