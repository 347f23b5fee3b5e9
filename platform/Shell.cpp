#include "platform/Shell.h"

#include <cwchar>
#include <memory>

#include "platform/Application.h"

struct ITEMIDLIST {
  std::string Path;  // empty for an item that is no file-system folder
};

struct TBrowseWindow {
  BROWSEINFOA* Info = nullptr;
  TBrowseConversation Conversation;
  std::string Selected;
  std::string PendingSelection;  // set by BFFM_SETSELECTIONW, taken after the callback returns
  bool OkEnabled = true;
  bool HasSelection = false;

  // The selection moves to Path ("" for an item without a path): the callback hears of it and
  // may enable or disable OK.
  bool Select(const std::string& Path) {
    Selected = Path;
    HasSelection = true;
    OkEnabled = !Path.empty() || !(Info->ulFlags & BIF_RETURNONLYFSDIRS);
    if (Info->lpfn) {
      ITEMIDLIST item{Path};
      Info->lpfn(this, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&item), Info->lParam);
    }
    return OkEnabled;
  }
};

namespace {

class TShellMalloc final : public IMalloc {
 public:
  void Free(void* Block) override { delete static_cast<ITEMIDLIST*>(Block); }
  ULONG Release() override { return 1; }  // the shell's one allocator lives as long as the program
};

class TDesktopFolder final : public IShellFolder {
 public:
  HRESULT ParseDisplayName(HWND, const wchar_t* DisplayName, PIDLIST_ABSOLUTE* Item) override {
    if (!Item) return E_INVALIDARG;
    *Item = nullptr;
    if (!DisplayName) return E_INVALIDARG;
    std::string path = WideToUtf8(DisplayName);
    if (!DirectoryExists(path)) return E_FAIL;
    *Item = std::make_unique<ITEMIDLIST>(ITEMIDLIST{std::move(path)}).release();
    return S_OK;
  }
  ULONG Release() override { return 1; }
};

TShellMalloc ShellMalloc;
TDesktopFolder DesktopFolder;

}  // namespace

HRESULT SHGetMalloc(IMalloc** Malloc) {
  if (!Malloc) return E_INVALIDARG;
  *Malloc = &ShellMalloc;
  return S_OK;
}

HRESULT SHGetDesktopFolder(IShellFolder** Folder) {
  if (!Folder) return E_INVALIDARG;
  *Folder = &DesktopFolder;
  return S_OK;
}

PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* Info) {
  if (!Info) return nullptr;
  TBrowseWindow wnd;
  wnd.Info = Info;
  wnd.Conversation.Initialized = [&wnd] {
    if (wnd.Info->lpfn) wnd.Info->lpfn(&wnd, BFFM_INITIALIZED, 0, wnd.Info->lParam);
    // The dialog moves its selection there and reports it through Changed, once.
    wnd.Conversation.InitialSelection = wnd.PendingSelection;
    wnd.PendingSelection.clear();
  };
  wnd.Conversation.Changed = [&wnd](const std::string& Path) { return wnd.Select(Path); };

  TModalRequest request;
  request.Kind = TModalKind::BrowseFolder;
  request.Caption = Info->lpszTitle ? Info->lpszTitle : "";
  if (Info->pidlRoot) request.InitialDir = Info->pidlRoot->Path;
  request.Browse = &wnd.Conversation;
  const TModalAnswer answer = RunModal(request);
  if (answer.Result != IDOK) return nullptr;
  // OK confirms the dialog's selection; it must be one the browser allowed.
  if (!wnd.HasSelection || answer.Path != wnd.Selected) wnd.Select(answer.Path);
  if (!wnd.OkEnabled) return nullptr;
  return std::make_unique<ITEMIDLIST>(ITEMIDLIST{wnd.Selected}).release();
}

BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE Item, wchar_t* Path) {
  if (!Path) return 0;
  Path[0] = 0;
  if (!Item || Item->Path.empty()) return 0;
  const std::wstring wide = Utf8ToWide(Item->Path);
  if (wide.size() >= MAX_PATH) return 0;
  std::wmemcpy(Path, wide.c_str(), wide.size() + 1);
  return 1;
}

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!Wnd) return 0;
  switch (Msg) {
    case BFFM_ENABLEOK: Wnd->OkEnabled = LParam != 0; return 0;
    case BFFM_SETSELECTIONW: {
      if (!WParam || !LParam) return 0;  // item lists are not offered here, only paths
      const std::string path = WideToUtf8(reinterpret_cast<const wchar_t*>(LParam));
      if (DirectoryExists(path)) Wnd->PendingSelection = path;
      return 0;
    }
    default: return 0;
  }
}
