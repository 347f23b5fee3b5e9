/*
 * Builds the main window in code and wires each event to a handler, several of which live in the
 * other sources of the same class. The constructor lays out the controls in their closed-source
 * state, attaches the handlers and then calls FormCreate, while texts and the items of ComboBox3
 * arrive later through ApplyFace. The first show adds the branding, so both the branding globals
 * and the language have to be loaded before it. Closing the window goes through the same handler
 * as Button2, which releases the source. The short functions at the end let the recovery run read
 * and steer the window through TMainView.
 */
#include "app/Briskou.h"

#include "app/BrandFile.h"
#include "engine/GlbDef.h"
#include "engine/ScanSettings.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "source/FaceUnit.h"
#include "source/SEShare.h"

// Stays null until a window is assigned; ApplyFace tests it for that reason.
TForm1* Form1 = nullptr;

namespace {

// At 238 the 22-pixel status bar covers 216 to 238, hiding the viewer that starts at 220. At 542
// it begins at 520, below the viewer's buttons, which end at 488 + 25 = 513.
constexpr int StoredClientHeight = 238;
constexpr int ViewerClientHeight = 542;
// Clicks on the status bar right of this open the link (panel 3 begins at 600).
constexpr int LinkClickLeft = 650;

}  // namespace

TForm1::TForm1() {
  SetCaption("Form1");
  SetClientSize(870, StoredClientHeight);
  SetFontHeight(-13);

  // Labels named by a control end just before it.
  Label5 = new TLabel(this, 16, 8);
  Label12 = new TLabel(this, 75, 44);
  Label12->SetRightEdge(126);
  DriveComboBox1 = new TDriveComboBox(this, 128, 42, 145, 22);
  Button1 = new TButton(this, 279, 40, 78, 25);
  Button10 = new TButton(this, 358, 40, 91, 25);
  Button2 = new TButton(this, 454, 40, 43, 25);
  Label16 = new TLabel(this, 512, 44);
  Label16->SetFixedBounds(512, 44, 339, 16);

  GroupBox1 = new TGroupBox(this, 8, 66, 753, 146);
  // Stays hidden until a source has been opened, and Button2Click hides it again.
  GroupBox1->SetVisible(false);
  Label9 = new TLabel(GroupBox1, 40, 17);
  Label9->SetRightEdge(86);
  // The starting marks never reach TypeSelection, because the click handlers are attached further
  // down. Changing a default here therefore means changing the initial value of TypeSelection as
  // well.
  chkAVI = new TCheckBox(GroupBox1, 88, 16, 50, 17, "AVI", true);
  chkASF = new TCheckBox(GroupBox1, 140, 16, 50, 17, "ASF", true);
  chkMP4 = new TCheckBox(GroupBox1, 192, 16, 50, 17, "MP4", true);
  chk3GP = new TCheckBox(GroupBox1, 244, 16, 50, 17, "3GP", true);
  chkMOV = new TCheckBox(GroupBox1, 296, 16, 50, 17, "MOV", true);
  chkVOB = new TCheckBox(GroupBox1, 348, 16, 50, 17, "VOB", true);
  chkMPG = new TCheckBox(GroupBox1, 400, 16, 50, 17, "MPG", true);
  chkWMV = new TCheckBox(GroupBox1, 452, 16, 50, 17, "WMV", false);
  chkMTS = new TCheckBox(GroupBox1, 504, 16, 50, 17, "MTS", true);
  chkTS = new TCheckBox(GroupBox1, 556, 16, 50, 17, "TS", false);
  chkDAT = new TCheckBox(GroupBox1, 608, 16, 50, 17, "DAT", false);
  chkWAV = new TCheckBox(GroupBox1, 660, 16, 50, 17, "WAV", false);
  Label2 = new TLabel(GroupBox1, 28, 44);
  Label2->SetRightEdge(118);
  Edit2 = new TEdit(GroupBox1, 120, 40, 449, 24);
  Button6 = new TButton(GroupBox1, 570, 39, 60, 25);
  Button7 = new TButton(GroupBox1, 632, 39, 97, 25);
  Label8 = new TLabel(GroupBox1, 48, 76);
  Label8->SetRightEdge(79);
  // Left without items here; ApplyLanguage adds them because their texts depend on the language.
  ComboBox3 = new TComboBox(GroupBox1, 81, 72, 136);
  Label7 = new TLabel(GroupBox1, 296, 76);
  Label7->SetRightEdge(351);
  // The position in this list is used directly as the file system kind, so the order must match
  // the fk constants.
  ComboBox2 = new TComboBox(GroupBox1, 353, 72, 62, {"FAT", "FAT32", "NTFS", "exFAT", "OTHER"});
  Label6 = new TLabel(GroupBox1, 471, 76);
  Label6->SetRightEdge(514);
  // Only the position is passed on, never the text, so the order has to agree with
  // ClusterItemSectors and ClusterItemIndex. Each entry is twice the one before it.
  ComboBox1 = new TComboBox(GroupBox1, 516, 72, 56,
                            {"0.5K", "1K", "2K", "4K", "8K", "16K", "32K", "64K", "128K"});
  Label3 = new TLabel(GroupBox1, 80, 108);
  Label3->SetRightEdge(134);
  Edit3 = new TEdit(GroupBox1, 136, 104, 121, 24);
  Label11 = new TLabel(GroupBox1, 260, 108, "-");
  Edit4 = new TEdit(GroupBox1, 268, 104, 121, 24);
  Button12 = new TButton(GroupBox1, 500, 108, 86, 25);
  Button11 = new TButton(GroupBox1, 615, 108, 114, 25);

  SpeedButton1 = new TSpeedButton(this, 776, 186, 81, 25, {}, 46, true);

  Memo1 = new TMemo(this, 8, 220, 854, 264, "Courier New", -12);
  // The viewer and its controls start disabled: ShowSourceOpen enables the memo, the edit and
  // Button5, while ShowSector decides on the four step buttons from the sector shown.
  Memo1->SetEnabled(false);
  Button8 = new TButton(this, 16, 488, 32, 25, "|<");
  Button3 = new TButton(this, 48, 488, 32, 25, "<");
  Button4 = new TButton(this, 80, 488, 32, 25, ">");
  Button9 = new TButton(this, 112, 488, 32, 25, ">|");
  for (TButton* b : {Button8, Button3, Button4, Button9}) b->SetEnabled(false);
  Label1 = new TLabel(this, 175, 492);
  Label1->SetRightEdge(204);
  Edit1 = new TEdit(this, 206, 488, 80, 24);
  Edit1->SetEnabled(false);
  Button5 = new TButton(this, 288, 488, 41, 25);
  Button5->SetEnabled(false);

  // Created last so that it lies over the viewer at the stored height.
  StatusBar1 = new TStatusBar(this, 22, {136, 152, 312, 250});

  // Both file dialogs live as long as the form, so a later use starts from the same object and its
  // filter and options need setting only once.
  OPD = std::make_unique<TOpenDialog>();
  OPD->Filter = "磁盘映像文件(*.img)|*.img|所有文件(*.*)|*.*";
  OPD->Options = ofHideReadOnly | ofFileMustExist | ofEnableSizing;
  svDlg = std::make_unique<TSaveDialog>();
  svDlg->DefaultExt = ".img";
  svDlg->Filter = "磁盘映像文件(*.img)|*.img";
  svDlg->Options = ofOverwritePrompt | ofHideReadOnly | ofPathMustExist | ofEnableSizing;
  // Makes the folder picker that Button6Click uses without a null test; the destructor calls the
  // matching DestroySourceParts.
  CreateSourceParts();

  // Events.
  Button1->OnClick = [this](TObject* s) { Button1Click(s); };
  Button10->OnClick = [this](TObject* s) { Button10Click(s); };
  Button2->OnClick = [this](TObject* s) { Button2Click(s); };
  Button8->OnClick = [this](TObject* s) { Button8Click(s); };
  Button3->OnClick = [this](TObject* s) { Button3Click(s); };
  Button4->OnClick = [this](TObject* s) { Button4Click(s); };
  Button9->OnClick = [this](TObject* s) { Button9Click(s); };
  Button5->OnClick = [this](TObject* s) { Button5Click(s); };
  // Two events serve this box: the arrow and page keys are handled on key down, Enter as a typed
  // character.
  Edit1->OnKeyDown = [this](TObject* s, WORD& k, TShiftState sh) { Edit1KeyDown(s, k, sh); };
  Edit1->OnKeyPress = [this](TObject* s, char& k) { Edit1KeyPress(s, k); };
  Button6->OnClick = [this](TObject* s) { Button6Click(s); };
  Button7->OnClick = [this](TObject* s) { Button7Click(s); };
  Button11->OnClick = [this](TObject* s) { Button11Click(s); };
  Button12->OnClick = [this](TObject* s) { Button12Click(s); };
  chkAVI->OnClick = [this](TObject* s) { chkAVIClick(s); };
  chkASF->OnClick = [this](TObject* s) { chkASFClick(s); };
  chkDAT->OnClick = [this](TObject* s) { chkDATClick(s); };
  chkMP4->OnClick = [this](TObject* s) { chkMP4Click(s); };
  chk3GP->OnClick = [this](TObject* s) { chk3GPClick(s); };
  chkMOV->OnClick = [this](TObject* s) { chkMOVClick(s); };
  chkWMV->OnClick = [this](TObject* s) { chkWMVClick(s); };
  chkMTS->OnClick = [this](TObject* s) { chkMTSClick(s); };
  chkTS->OnClick = [this](TObject* s) { chkTSClick(s); };
  chkWAV->OnClick = [this](TObject* s) { chkWAVClick(s); };
  chkVOB->OnClick = [this](TObject* s) { chkVOBClick(s); };
  chkMPG->OnClick = [this](TObject* s) { chkMPGClick(s); };
  ComboBox1->OnClick = [this](TObject* s) { ComboBox1Click(s); };
  ComboBox2->OnClick = [this](TObject* s) { ComboBox2Click(s); };
  ComboBox3->OnClick = [this](TObject* s) { ComboBox3Click(s); };
  SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
  StatusBar1->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x, int y) {
    StatusBar1MouseDown(s, b, sh, x, y);
  };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  // Called directly rather than through an event, and last, since it writes into Edit2, which must
  // exist by then.
  FormCreate(this);
}

TForm1::~TForm1() {
  FormDestroy(this);
  DestroySourceParts();
}

void TForm1::FormCreate(TObject*) {
  // The program's own folder is also the first suggestion for the output folder; the user can
  // replace it in Edit2.
  ProgramDir = ExtractDirWithSlash(ProgramFileName());
  Edit2->SetText(ProgramDir);
}

void TForm1::ApplyLanguage() {
  // LanguageFont may be null, which becomes an empty font name.
  SetFontName(LanguageFont ? LanguageFont : "");
  Button1->SetCaption(LangText(2));
  Button10->SetCaption(LangText(3));
  Button2->SetCaption(LangText(4));
  Label5->SetCaption(LangText(60));
  Label1->SetCaption(LangText(5));
  Button5->SetCaption(LangText(6));
  Label9->SetCaption(LangText(7));
  Label2->SetCaption(LangText(8));
  Button6->SetCaption(LangText(9));
  Label7->SetCaption(LangText(11));
  Label6->SetCaption(LangText(12));
  Label3->SetCaption(LangText(13));
  Button12->SetCaption(LangText(14));
  Button11->SetCaption(LangText(15));
  SpeedButton1->SetCaption(LangText(62));
  Label8->SetCaption(LangText(66));
  // The order of these three items defines the positions compared with the lr constants in
  // ComboBox3Click, so it must not follow the wording of a translation.
  ComboBox3->AddItem(LangText(67));
  ComboBox3->AddItem(LangText(68));
  ComboBox3->AddItem(LangText(69));
  Label12->SetCaption(LangText(78));
  Button7->SetCaption(LangText(83));
}

void TForm1::FormShow(TObject*) {
  // A brand title is only a prefix, completed by text 75; without one, text 1 is the whole
  // caption.
  SetCaption(!BrandTitle.empty() ? BrandTitle + LangText(75) : LangText(1));
  if (!BrandStatus.empty()) StatusBar1->SetPanelText(2, BrandStatus);
  StatusBar1->SetPanelText(3, BrandLink);
  // Needs the items added by ApplyLanguage, so the language has to be applied before the first
  // show.
  ComboBox3->SetItemIndex(lrDeleted);
  // Later shows (after a run or a backup) keep what the user has chosen.
  OnShow = nullptr;
}

// Leaving by the window's close button thus closes the source handle too; with no source open it
// merely resets the controls.
void TForm1::FormClose(TObject*, TCloseAction&) { Button2Click(this); }

void TForm1::FormDestroy(TObject*) { ClearFoundList(); }

void TForm1::SpeedButton1Click(TObject*) {
  // The button stays down or up between clicks, and its state alone picks the height, so nothing
  // else has to remember whether the viewer is unfolded.
  SetClientHeight(SpeedButton1->Down() ? ViewerClientHeight : StoredClientHeight);
}

void TForm1::StatusBar1MouseDown(TObject*, TMouseButton, TShiftState, int X, int) {
  // The first three panels take 136 + 152 + 312 = 600 pixels. A click at 650 still does nothing,
  // one at 651 opens the link.
  if (X > LinkClickLeft) ShellOpen(BrandLink);
}

void TForm1::Button7Click(TObject*) {
  std::string folder = Edit2->Text();
  // The text may have been typed by hand or the folder removed since, so a missing folder is
  // passed over silently.
  if (!folder.empty() && DirectoryExists(folder)) ShellOpen(folder);
}

// The run receives the raw text of the controls; converting and checking it is left to the caller.
std::string TForm1::OutputFolderText() { return Edit2->Text(); }
void TForm1::FocusOutputFolder() { Edit2->SetFocus(); }
std::string TForm1::RangeStartText() { return Edit3->Text(); }
std::string TForm1::RangeEndText() { return Edit4->Text(); }
// The null sender marks this as the run's call, which keeps Geometry.ClusterAlignment; passing a
// control would reset it to -1.
void TForm1::ApplyClusterSize() { ComboBox1Click(nullptr); }
void TForm1::HideMain() { Hide(); }
void TForm1::ShowMain() { Show(); }
void TForm1::SetStatusText(int Panel, const std::string& Text) { StatusBar1->SetPanelText(Panel, Text); }

void ApplyFace() {
  if (Form1) Form1->ApplyLanguage();
}
