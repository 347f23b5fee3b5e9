// Maps a Windows module (PE32 or PE32+ DLL) from a memory buffer and binds chosen named exports.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/Modules.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

using TDllEntryProc = BOOL(WINAPI*)(void* Instance, DWORD Reason, void* Reserved);

struct TImportItem {
  std::string Name;       // compared case-sensitively
  void** AddressVar;      // the caller's procedure variable
};
using TImportItemArr = std::vector<TImportItem>;
using TStringArray = std::vector<std::string>;

struct TLibInfo {
  void* ImageBase = nullptr;
  TDllEntryProc EntryPoint = nullptr;  // nil without an entry or after a refused attach
  TStringArray LoadedLibraries;        // loaded for imports and forwarders, each name once
};

// Maps the module held in Src[0, SrcSize), runs its attach and binds the requested exports.
// A malformed image, a missing import or a refused attach loads nothing: LibInfo stays empty and
// the result is false. Src is not needed after the call.
bool LoadLibraryFromMemory(const void* Src, std::size_t SrcSize, const TImportItemArr& Imports,
                           TLibInfo& LibInfo);
// Detaches, frees the libraries loaded for the module and releases its image. An empty LibInfo
// has nothing to free.
bool FreeLibraryFromMemory(TLibInfo& LibInfo);

// Steps, exposed for their own tests.
DWORD SectionProtection(DWORD Characteristics);
bool IsOrdinalThunk(std::uint64_t Thunk, bool Pe32Plus);
bool IsForwarder(DWORD Address, DWORD DirectoryStart, DWORD DirectorySize);
// Decimal text to an ordinal; anything that is not a number from 1 to 65535 gives 0.
WORD StrToOrdinal(const std::string& Text);
int FindLibName(const TStringArray& Names, const char* Name);  // index or -1
void AddLibName(TStringArray& Names, const char* Name);
