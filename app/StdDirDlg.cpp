/*
 * Runs the shell's modal folder browser and reports the choice through the dialog object. Execute
 * blocks in BrowseForFolder, which hands the TSDirDlg to the shell as callback data and gets it
 * back in BrowseCallback. The callback sets the starting folder, then rewrites Directory at each
 * file-system selection, so Directory may have changed even when Execute returns false.
 */
#include "app/StdDirDlg.h"

#include "platform/Application.h"
#include "platform/Drives.h"

TSDirDlg::TSDirDlg(TComponent* AOwner) : TComponent(AOwner), Caption("Please select a folder") {}

bool TSDirDlg::Execute() { return BrowseForFolder(Caption, std::wstring(), this); }

bool BrowseForFolder(const std::string& Title, const std::wstring& Root, TSDirDlg* Dialog) {
  IMalloc* malloc = nullptr;
  if (SHGetMalloc(&malloc) != S_OK || !malloc) return false;
  IShellFolder* desktop = nullptr;
  PIDLIST_ABSOLUTE root = nullptr;
  // An empty Root leaves root null, which starts the tree at the desktop.
  if (!Root.empty() && SHGetDesktopFolder(&desktop) == S_OK && desktop)
    desktop->ParseDisplayName(nullptr, Root.c_str(), &root);

  BROWSEINFOA info;
  info.pidlRoot = root;
  info.lpszTitle = Title.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(Dialog);
  // The browser is modal over the application's windows; its dialog sees to that.
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
  const bool result = chosen != nullptr;
  // The folder itself is already in Directory, from the last selection change.
  if (chosen) malloc->Free(chosen);
  if (root) malloc->Free(root);
  if (desktop) desktop->Release();
  malloc->Release();
  return result;
}

int BrowseCallback(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data) {
  auto* dialog = reinterpret_cast<TSDirDlg*>(Data);
  try {
    if (Msg == BFFM_INITIALIZED) {
      if (dialog->Directory.empty()) {
        wchar_t buffer[MAX_PATH] = {};
        // A path that does not fit yields a length above the limit; Directory then stays empty and
        // nothing is preselected.
        if (GetCurrentDirectoryW(MAX_PATH, buffer) < MAX_PATH) dialog->Directory = std::wstring(buffer);
      }
      // A root keeps its separator; any other folder is selected without a trailing one.
      std::wstring& dir = dialog->Directory;
      // "/home/" becomes "/home", while "/" has length 1 and stays.
      if (dir.size() > 1 && dir.back() == L'/') dir.pop_back();
      if (!dir.empty() && Wnd)
        SendMessage(Wnd, BFFM_SETSELECTIONW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(dir.c_str()));
    } else if (Msg == BFFM_SELCHANGED) {
      wchar_t buffer[MAX_PATH];
      buffer[0] = 0;
      if (SHGetPathFromIDListW(reinterpret_cast<PIDLIST_ABSOLUTE>(LParam), buffer)) {
        SendMessage(Wnd, BFFM_ENABLEOK, 0, 1);
        dialog->Directory = std::wstring(buffer);
        if (dialog->OnChange) dialog->OnChange(dialog);
      } else {
        // Directory keeps the previous folder here; only the OK button changes.
        SendMessage(Wnd, BFFM_ENABLEOK, 0, 0);
      }
    }
  } catch (const Exception& e) {
    // An Exception thrown by OnChange ends here instead of unwinding through the shell's browser.
    ShowMessage(e.Message);
  }
  return 0;
}
