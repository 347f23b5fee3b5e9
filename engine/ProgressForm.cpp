/*
 * Maps the numbered labels and buttons of a progress dialog to the controls that a derived form
 * hands over through SetFaceControls, and ignores a number that has no control.
 */
#include "engine/ProgressForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

TProgressForm::TProgressForm(const std::string& Caption, int ClientWidth, int ClientHeight)
    : TForm(TBorderIcons::None) {
  TForm::SetCaption(Caption);
  SetClientSize(ClientWidth, ClientHeight);
  SetFontHeight(-12);
}

void TProgressForm::SetFaceControls(const std::array<TLabel*, 4>& Labels,
                                    const std::vector<TSpeedButton*>& Buttons) {
  FLabels = Labels;
  FButtons = Buttons;
}

void TProgressForm::showEvent(QShowEvent* Event) {
  TForm::showEvent(Event);
  // A spontaneous show comes from the window system, such as a restore after minimising; centring
  // then would undo a move by the user.
  if (Event->spontaneous()) return;
  if (QScreen* desktop = QGuiApplication::primaryScreen())
    setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size(), desktop->availableGeometry()));
}

TLabel* TProgressForm::LabelByNumber(int Label) const {
  // Label 4 is FLabels[3]; null means a number out of range or a slot not yet filled, so callers
  // test the result.
  return Label >= 1 && Label <= 4 ? FLabels[static_cast<std::size_t>(Label - 1)] : nullptr;
}

void TProgressForm::SetLabel(int Label, const std::string& Text) {
  if (TLabel* label = LabelByNumber(Label)) label->SetCaption(Text);
}

std::string TProgressForm::GetLabel(int Label) const {
  TLabel* label = LabelByNumber(Label);
  return label ? label->Caption() : std::string();
}

void TProgressForm::SetLabelLeftJustified(int Label) {
  if (TLabel* label = LabelByNumber(Label)) label->SetAlignment(taLeftJustify);
}

void TProgressForm::SetButtonCaption(int Button, const std::string& Text) {
  if (Button >= 1 && Button <= static_cast<int>(FButtons.size()))
    FButtons[static_cast<std::size_t>(Button - 1)]->SetCaption(Text);
}
