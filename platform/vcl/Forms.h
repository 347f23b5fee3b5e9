// The window toolkit's forms over Qt Widgets: a form places its children at stored pixel places
// and reports its life through the handlers the system assigns.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

// The sender of an event: the control whose event it is, or null when code calls a handler.
using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

enum class TBorderIcons { SystemMenuMinimize, None };

// Shift state of a key or mouse event, as bits.
using TShiftState = std::uint32_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;

class TForm : public QWidget {
 public:
  explicit TForm(TBorderIcons Icons = TBorderIcons::SystemMenuMinimize);
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& Text);
  // A fixed border: the client size is the window's size.
  void SetClientSize(int Width, int Height);
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  void SetClientHeight(int Height);
  // The font of the form and of every control that does not keep its own; "Default" keeps
  // the system's family. Height is in pixels, as the stored forms give it (negative = pixels).
  void SetFontName(const std::string& Name);
  std::string FontName() const;
  void SetFontHeight(int Height);

  void Show();
  void Hide();
  // Asks OnClose first; the handler may refuse with caNone. Returns whether the form closed.
  bool Close();
  bool Visible() const { return isVisible(); }

  // The main form ends the message loop when it closes.
  void SetMainForm(bool Main) { FMainForm = Main; }

  TNotifyEvent OnShow;
  TCloseEvent OnClose;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  bool FCentred = false;
  bool FMainForm = false;
};

// Runs the message loop until the main form closes.
int RunMessageLoop();

// Installs the toolkit's event processing as the layer's message pump. Every pump call is made,
// but the toolkit processes its events at most once a millisecond.
void InstallMessagePump();

// Installs the toolkit behind the layer's seams: the message pump and the real modal dialogs.
// Needs a QApplication.
void InstallVclSeams();

// The system's boxes and dialogs speak the user's language: installs the toolkit's own translation
// for the language the locale's code page stands for (GetOEMCP: 936 simplified Chinese, 950
// traditional Chinese; none otherwise, the toolkit's English), in place of one installed before.
// False when that translation is not installed on the machine. Needs a QApplication.
bool InstallToolkitTranslation();
