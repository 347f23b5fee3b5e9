// The application object as the system uses it: the message pump and modal boxes.
// Every modal interaction goes through one seam, RunModal, so tests can answer it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Message box buttons and answers.
constexpr std::uint32_t MB_OK = 0x0;
constexpr std::uint32_t MB_OKCANCEL = 0x1;
constexpr std::uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr std::uint32_t MB_YESNO = 0x4;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum class TModalKind {
  MessageBox,    // Caption, Text, Buttons -> Result (an ID above)
  ShowMessage,   // Text -> nothing
  OpenDialog,    // Caption, Filter, FileName, InitialDir -> Result IDOK/IDCANCEL, Path
  SaveDialog,    // as OpenDialog, DefaultExt
  BrowseFolder,  // Caption, InitialDir; Browse drives the shell's callback -> IDOK/IDCANCEL, Path
  ShellOpen,     // Path (a folder or a link) -> nothing
};

// A folder browser's conversation with its owner: the dialog tells it what happens, and
// it answers whether OK may be pressed for the current selection.
struct TBrowseConversation {
  std::function<void()> Initialized;                         // before the first selection
  std::function<bool(const std::string& Selected)> Changed;  // true: OK enabled; "" = no path
  // Set by Initialized; the dialog selects it, when not empty, and reports that through Changed.
  std::string InitialSelection;
};

struct TModalRequest {
  TModalKind Kind = TModalKind::MessageBox;
  std::string Caption;
  std::string Text;
  std::uint32_t Buttons = MB_OK;
  std::string Filter;      // VCL form "A|a|B|b"
  int FilterIndex = 1;
  std::string FileName;
  std::string InitialDir;
  std::string DefaultExt;
  std::string Path;        // ShellOpen
  TBrowseConversation* Browse = nullptr;
};

struct TModalAnswer {
  int Result = IDCANCEL;
  std::string Path;
};

using TModalResponder = std::function<TModalAnswer(const TModalRequest&)>;

// Installs a responder and returns the one it replaces. The window toolkit installs the real
// dialogs; tests install a script.
TModalResponder SetModalResponder(TModalResponder Responder);
// Runs the responder, after the hook that the window toolkit installs to bring the texts that
// its controls hold onto the screen before any box shows.
TModalAnswer RunModal(const TModalRequest& Request);
void SetBeforeModal(std::function<void()> Hook);

class TApplication {
 public:
  // Runs the handlers of all pending window messages; a no-op until a toolkit installs a pump.
  void ProcessMessages();
  int MessageBox(const std::string& Text, const std::string& Caption, std::uint32_t Flags);
  void SetMessagePump(std::function<void()> Pump) { FPump = std::move(Pump); }

 private:
  std::function<void()> FPump;
};

extern TApplication* Application;

// A plain box with OK.
void ShowMessage(const std::string& Text);
// The shell's "open" on a folder or a link.
void ShellOpen(const std::string& Path);
