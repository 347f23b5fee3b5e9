// What the recovery run and the carvers see of the windows: a narrow face that the Qt forms
// implement, so the engine builds and is tested without widgets.
#pragma once

#include <string>

// A progress dialog (Form2, Form3). Labels are numbered as the form names them (Label1..Label4);
// buttons: Form2 1 = SpeedButton1, 2 = Button2; Form3 1 = Button1.
class TProgressView {
 public:
  virtual ~TProgressView() = default;
  virtual void SetFontName(const std::string& Name) = 0;
  virtual void SetCaption(const std::string& Text) = 0;
  virtual void SetLabel(int Label, const std::string& Text) = 0;
  virtual std::string GetLabel(int Label) const = 0;
  virtual void SetLabelLeftJustified(int Label) = 0;
  virtual void SetButtonCaption(int Button, const std::string& Text) = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
};

// The main window's part in a recovery run.
class TMainView {
 public:
  virtual ~TMainView() = default;
  virtual std::string OutputFolderText() = 0;  // Edit2
  virtual void FocusOutputFolder() = 0;
  virtual std::string RangeStartText() = 0;    // Edit3
  virtual std::string RangeEndText() = 0;      // Edit4
  virtual void ApplyClusterSize() = 0;         // ComboBox1Click with no sender
  virtual void HideMain() = 0;
  virtual void ShowMain() = 0;
  virtual void SetStatusText(int Panel, const std::string& Text) = 0;
};

// The faces of Form2 and Form3; they stand for do-nothing views until the forms exist.
TProgressView& Form2View();
TProgressView& Form3View();
void SetProgressViews(TProgressView* Form2Face, TProgressView* Form3Face);
