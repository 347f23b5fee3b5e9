// The window toolkit's controls over Qt Widgets, with the members and events the system uses.
// Every control is placed at stored pixel coordinates inside its parent; texts are UTF-8, and a
// text read back gives the bytes that were put in, valid UTF-8 or not (platform/vcl/QtText.h).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"

using WORD = std::uint16_t;

// Virtual-key codes the system looks at.
constexpr WORD VK_RETURN = 13;
constexpr WORD VK_PRIOR = 33;
constexpr WORD VK_NEXT = 34;
constexpr WORD VK_END = 35;
constexpr WORD VK_HOME = 36;
constexpr WORD VK_LEFT = 37;
constexpr WORD VK_UP = 38;
constexpr WORD VK_RIGHT = 39;
constexpr WORD VK_DOWN = 40;

using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// The place, size, enabled and visible state every control shares.
template <class QtBase>
class TControl : public QtBase {
 public:
  explicit TControl(QWidget* Parent) : QtBase(Parent) {}
  void SetBounds(int Left, int Top, int Width, int Height) { this->setGeometry(Left, Top, Width, Height); }
  int Left() const { return this->x(); }
  int Top() const { return this->y(); }
  int Width() const { return this->width(); }
  int Height() const { return this->height(); }
  bool Enabled() const { return this->isEnabled(); }
  void SetEnabled(bool Enabled) { this->setEnabled(Enabled); }
  // The control's own visibility, whatever its parent's.
  bool Visible() const { return !this->isHidden(); }
  void SetVisible(bool Visible) { this->setVisible(Visible); }
  void Show() { this->show(); }
  void Hide() { this->hide(); }
  void SetFocus() { this->setFocus(); }
};

// The text of a label or a status bar, as the toolkit paints it. The control holds every new text
// at once (what Caption and PanelText give back), but laying out and painting text is dear, so
// the widget takes a new one at most every PushIntervalMs: a text set sooner waits for a timer,
// for its form to show, close or hide, or for a modal box, whichever comes first.
class TDeferredText {
 public:
  static constexpr int PushIntervalMs = 25;
  TDeferredText();
  virtual ~TDeferredText() = default;
  TDeferredText(const TDeferredText&) = delete;
  TDeferredText& operator=(const TDeferredText&) = delete;
  bool TextPending() const { return FPending; }
  // Puts a waiting text on the widget now.
  void FlushText();

 protected:
  // The control's text changed: to the widget now, or when the interval is over.
  void TextChanged();
  virtual void PushText() = 0;

 private:
  QElapsedTimer FPushed;  // since the widget last took a text
  QTimer FTimer;
  bool FPending = false;
};

// Every waiting text of Root's controls, Root's own included, onto the widgets.
void FlushTexts(QWidget* Root);

// A label sizes itself to its text; right-justified, it keeps its right edge.
class TLabel : public TControl<QLabel>, public TDeferredText {
 public:
  TLabel(QWidget* Parent, int Left, int Top, const std::string& Caption = {},
         TAlignment Alignment = taLeftJustify);
  std::string Caption() const;
  void SetCaption(const std::string& Text);
  TAlignment Alignment() const { return FAlignment; }
  // Changing the justification keeps the edge that the label has now.
  void SetAlignment(TAlignment Alignment);
  // A right-justified label anchored at its right edge.
  void SetRightEdge(int Right);
  // A label of fixed width (no self-sizing), at least as high as its text.
  void SetFixedBounds(int Left, int Top, int Width, int Height);
  // The place follows the text, so a waiting text is put on first.
  int Left() const { return Fitted().x(); }
  int Top() const { return Fitted().y(); }
  int Width() const { return Fitted().width(); }
  int Height() const { return Fitted().height(); }

 protected:
  void changeEvent(QEvent* Event) override;
  void PushText() override;

 private:
  const QLabel& Fitted() const;
  void Fit();
  std::string FCaption;
  TAlignment FAlignment;
  bool FAutoSize = true;
  int FFixedHeight = 0;
  int FLeft;
  int FRight = 0;
};

class TButton : public TControl<QPushButton> {
 public:
  TButton(QWidget* Parent, int Left, int Top, int Width, int Height, const std::string& Caption = {});
  std::string Caption() const;
  void SetCaption(const std::string& Text);
  // Runs OnClick as a user's click does.
  void Click();
  TNotifyEvent OnClick;
};

// A speed button; with a group index and all-up allowed it is a toggle that stays down.
class TSpeedButton : public TControl<QToolButton> {
 public:
  TSpeedButton(QWidget* Parent, int Left, int Top, int Width, int Height,
               const std::string& Caption = {}, int GroupIndex = 0, bool AllowAllUp = false);
  std::string Caption() const;
  void SetCaption(const std::string& Text);
  bool Down() const { return isChecked(); }
  void SetDown(bool Down) { setChecked(Down); }
  int GroupIndex() const { return FGroupIndex; }
  // Toggles as a user's click does, then runs OnClick.
  void Click();
  TNotifyEvent OnClick;

 private:
  int FGroupIndex;
};

class TCheckBox : public TControl<QCheckBox> {
 public:
  TCheckBox(QWidget* Parent, int Left, int Top, int Width, int Height, const std::string& Caption,
            bool Checked);
  bool Checked() const { return isChecked(); }
  // Setting the state from code runs no handler.
  void SetChecked(bool Checked);
  std::string Caption() const;
  // Toggles as a user's click does, then runs OnClick.
  void Click();
  TNotifyEvent OnClick;
};

class TEdit : public TControl<QLineEdit> {
 public:
  TEdit(QWidget* Parent, int Left, int Top, int Width, int Height);
  std::string Text() const;
  void SetText(const std::string& Text);
  // A key goes to OnKeyDown (virtual-key code), then a character to OnKeyPress; a handler that
  // sets the key to 0 keeps it from the edit.
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
};

// A drop-down list. Its click handler runs only on a user's choice, never when the item index
// is set from code.
class TComboBox : public TControl<QComboBox> {
 public:
  TComboBox(QWidget* Parent, int Left, int Top, int Width, const std::vector<std::string>& Items = {});
  void AddItem(const std::string& Text);
  int ItemCount() const { return count(); }
  std::string Item(int Index) const;
  // Where the chosen item is drawn, and in which face: the control's, condensed where it would
  // not fit otherwise.
  QRect ItemRect() const;
  QFont ItemFont(int Index) const;
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int Index);
  std::string Text() const;
  // Chooses an item as a user does: sets it and runs OnClick.
  void Choose(int Index);
  TNotifyEvent OnClick;
};

class TGroupBox : public TControl<QGroupBox> {
 public:
  TGroupBox(QWidget* Parent, int Left, int Top, int Width, int Height);
};

// The lines of a memo. Between BeginUpdate and EndUpdate the memo is redrawn once, at the end.
class TMemo;
class TMemoLines {
 public:
  explicit TMemoLines(TMemo& Memo) : FMemo(Memo) {}
  void Clear();
  void Add(const std::string& Line);
  int Count() const { return static_cast<int>(FLines.size()); }
  const std::string& operator[](int Index) const { return FLines.at(Index); }
  std::string Text() const;
  void BeginUpdate();
  void EndUpdate();

 private:
  void Sync();
  TMemo& FMemo;
  std::vector<std::string> FLines;
  int FUpdating = 0;
};

// A read-only memo with a vertical scroll bar and a fixed-pitch font of its own.
class TMemo : public TControl<QPlainTextEdit> {
 public:
  TMemo(QWidget* Parent, int Left, int Top, int Width, int Height,
        const std::string& FontName = "Courier New", int FontHeight = -12);
  void Clear() { Lines.Clear(); }
  TMemoLines Lines{*this};
};

// The status bar: at the bottom of its form, full width, panels of fixed widths.
class TStatusBar : public TControl<QWidget>, public TDeferredText {
 public:
  TStatusBar(QWidget* Parent, int Height, const std::vector<int>& PanelWidths);
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  std::string PanelText(int Panel) const;
  void SetPanelText(int Panel, const std::string& Text);
  int PanelWidth(int Panel) const;
  TMouseEvent OnMouseDown;
  // Back to the bottom of the form, full width (also for a hidden form, which gets no resize).
  void Dock();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void PushText() override { update(); }
  void mousePressEvent(QMouseEvent* Event) override;

 private:
  struct TPanel {
    int Width;
    std::string Text;
  };
  std::vector<TPanel> FPanels;
};

// The machine's block devices (partitions and whole disks), each with its name, size and, where
// mounted, its mount point.
struct TDriveEntry {
  std::string Name;        // sda1
  std::string DevicePath;  // /dev/sda1
  std::string Text;        // what the combo shows
};
std::vector<TDriveEntry> ListBlockDevices();

class TDriveComboBox : public TControl<QComboBox> {
 public:
  TDriveComboBox(QWidget* Parent, int Left, int Top, int Width, int Height);
  // Reads the machine's devices again.
  void Refresh();
  // Tests put their own list in.
  void SetDrives(std::vector<TDriveEntry> Drives);
  const std::vector<TDriveEntry>& Drives() const { return FDrives; }
  // The chosen device: its path (empty when there is none) and what the combo shows.
  std::string DevicePath() const;
  std::string Text() const;
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int Index) { setCurrentIndex(Index); }
  TNotifyEvent OnChange;

 private:
  std::vector<TDriveEntry> FDrives;
};
