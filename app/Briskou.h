// The main window: the source, the recovery settings, the sector viewer and the status bar.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/RunUi.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"

class TSDirDlg;  // the folder picker (StdDirDlg)

class TForm1 : public TForm, public TMainView {
 public:
  TForm1();
  ~TForm1() override;

  // Controls, in the order the form declares them.
  TDriveComboBox* DriveComboBox1;
  TButton* Button1;
  TButton* Button2;
  TMemo* Memo1;
  TButton* Button3;
  TButton* Button4;
  TStatusBar* StatusBar1;
  TLabel* Label1;
  TEdit* Edit1;
  TButton* Button5;
  TGroupBox* GroupBox1;
  TCheckBox* chkAVI;
  TCheckBox* chkDAT;
  TCheckBox* chkASF;
  TEdit* Edit2;
  TLabel* Label2;
  TButton* Button6;
  TSDirDlg* SDirDlg1 = nullptr;  // made by CreateSourceParts
  TButton* Button8;
  TButton* Button9;
  TLabel* Label5;
  TButton* Button10;
  std::unique_ptr<TSaveDialog> svDlg;
  TButton* Button12;
  TLabel* Label6;
  TComboBox* ComboBox1;
  TLabel* Label7;
  TComboBox* ComboBox2;
  TButton* Button11;
  std::unique_ptr<TOpenDialog> OPD;
  TSpeedButton* SpeedButton1;
  TComboBox* ComboBox3;
  TLabel* Label8;
  TLabel* Label9;
  TLabel* Label3;
  TEdit* Edit3;
  TEdit* Edit4;
  TLabel* Label11;
  TLabel* Label12;
  TCheckBox* chkMP4;
  TCheckBox* chkWMV;
  TCheckBox* chkWAV;
  TCheckBox* chk3GP;
  TCheckBox* chkMOV;
  TButton* Button7;
  TCheckBox* chkVOB;
  TCheckBox* chkMPG;
  TCheckBox* chkMTS;
  TCheckBox* chkTS;
  TLabel* Label16;

  // The window itself (Briskou.cpp).
  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormDestroy(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void StatusBar1MouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void Button7Click(TObject* Sender);

  // Opening and closing a source, the viewer, the backup, the folder picker (BriskouSource.cpp).
  void Button1Click(TObject* Sender);
  void Button10Click(TObject* Sender);
  void Button2Click(TObject* Sender);
  void Button8Click(TObject* Sender);
  void Button3Click(TObject* Sender);
  void Button4Click(TObject* Sender);
  void Button9Click(TObject* Sender);
  void Button5Click(TObject* Sender);
  void Edit1KeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void Edit1KeyPress(TObject* Sender, char& Key);
  void Button11Click(TObject* Sender);
  void Button6Click(TObject* Sender);

  // The recovery run (BriskouRun.cpp).
  void Button12Click(TObject* Sender);

  // The scan settings (BriskouSettings.cpp).
  void chkAVIClick(TObject* Sender);
  void chkASFClick(TObject* Sender);
  void chkDATClick(TObject* Sender);
  void chkMP4Click(TObject* Sender);
  void chk3GPClick(TObject* Sender);
  void chkMOVClick(TObject* Sender);
  void chkWMVClick(TObject* Sender);
  void chkMTSClick(TObject* Sender);
  void chkTSClick(TObject* Sender);
  void chkWAVClick(TObject* Sender);
  void chkVOBClick(TObject* Sender);
  void chkMPGClick(TObject* Sender);
  void ComboBox1Click(TObject* Sender);
  void ComboBox2Click(TObject* Sender);
  void ComboBox3Click(TObject* Sender);

  void ApplyLanguage();
  bool ShowSector(std::int64_t N);
  void SelectClusterItem(std::int32_t SectorsPerCluster);

  // TMainView: the recovery run's part of the window.
  std::string OutputFolderText() override;
  void FocusOutputFolder() override;
  std::string RangeStartText() override;
  std::string RangeEndText() override;
  void ApplyClusterSize() override;
  void HideMain() override;
  void ShowMain() override;
  void SetStatusText(int Panel, const std::string& Text) override;

 private:
  // The folder picker and whatever else the source tools own (BriskouSource.cpp).
  void CreateSourceParts();
  void DestroySourceParts();
  void SetTypeBit(TCheckBox* Box, std::uint32_t Bit);
};

extern TForm1* Form1;

// The sector the viewer shows last.
extern std::int64_t ViewSector;

// Puts the language's captions and font on the main window.
void ApplyFace();
