// The shell's folder browser. It runs through the modal seam: the dialog behind the seam drives the
// browser's callback through the request's TBrowseConversation.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Files.h"

using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// The browser's window; messages to it go through SendMessage.
struct TBrowseWindow;
using HWND = TBrowseWindow*;

// An item of the shell's name space: a file-system folder, or an item without a path.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;

constexpr UINT WM_USER = 0x0400;
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_ENABLEOK = WM_USER + 101;
constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;

using BFFCALLBACK = int (*)(HWND Wnd, UINT Msg, LPARAM LParam, LPARAM Data);

struct BROWSEINFOA {
  HWND hwndOwner = nullptr;
  PIDLIST_ABSOLUTE pidlRoot = nullptr;
  char* pszDisplayName = nullptr;
  const char* lpszTitle = nullptr;
  UINT ulFlags = 0;
  BFFCALLBACK lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};

// The shell's allocator: frees what the shell hands out.
class IMalloc {
 public:
  virtual void Free(void* Block) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IMalloc() = default;
};

// The desktop folder: parses a path into an item.
class IShellFolder {
 public:
  virtual HRESULT ParseDisplayName(HWND Owner, const wchar_t* DisplayName, PIDLIST_ABSOLUTE* Item) = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IShellFolder() = default;
};

HRESULT SHGetMalloc(IMalloc** Malloc);
HRESULT SHGetDesktopFolder(IShellFolder** Folder);
// Runs the browser modally; the chosen item (free it with the allocator), or null on Cancel.
PIDLIST_ABSOLUTE SHBrowseForFolderA(BROWSEINFOA* Info);
// The item's file-system path into Path (260 wide characters); false for an item without one.
BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE Item, wchar_t* Path);
// Messages to the browser: BFFM_SETSELECTIONW (wParam true, lParam a wide path), BFFM_ENABLEOK.
LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

constexpr DWORD MAX_PATH = 260;
