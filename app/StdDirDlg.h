// The folder picker: the shell's folder browser, with an initial folder and only file-system
// folders allowed to be confirmed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"
#include "platform/Shell.h"

class TSDirDlg;
using TDirDlgEvent = std::function<void(TSDirDlg* Sender)>;

class TSDirDlg : public TComponent {
 public:
  explicit TSDirDlg(TComponent* AOwner);

  // True when the user confirmed a folder, which is then in Directory.
  bool Execute();

  std::string Caption;     // the title line inside the browser
  std::wstring Directory;  // in: the folder to select; out: the last file-system folder selected
  TDirDlgEvent OnChange;   // the selection moved to a file-system folder
};

bool BrowseForFolder(const std::string& Title, const std::wstring& Root, TSDirDlg* Dialog);
int BrowseCallback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data);
