// Win32 module calls over a table of the layer's own: built-in modules, then dlopen(3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Files.h"

using UINT = std::uint32_t;
using WORD = std::uint16_t;
using HMODULE = void*;
using FARPROC = void*;

// The calling convention of the modules the system loads from memory.
#if defined(__x86_64__)
#define WINAPI __attribute__((ms_abi))
#elif defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// A name pointer that holds an ordinal in its low 16 bits (the rest zero).
inline const char* MAKEINTRESOURCEA(WORD Ordinal) {
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(Ordinal));
}
inline bool IS_INTRESOURCE(const char* Name) { return (reinterpret_cast<std::uintptr_t>(Name) >> 16) == 0; }

// A name without an extension means Name + ".dll"; built-in modules are matched case-insensitively,
// anything else goes to dlopen. Each load counts a reference, each FreeLibrary drops one.
HMODULE LoadLibraryA(const char* FileName);
// ProcName is an export name or, through MAKEINTRESOURCEA, an ordinal (built-in modules only).
FARPROC GetProcAddress(HMODULE Module, const char* ProcName);
// The handle of a module loaded now (no reference counted), or null.
HMODULE GetModuleHandleA(const char* ModuleName);
BOOL FreeLibrary(HMODULE Module);
int lstrcmpiA(const char* String1, const char* String2);

// The OEM code page that the locale stands for (LC_ALL, LC_MESSAGES, LANG: the first set).
UINT GetOEMCP();

// A module the layer provides itself. Addresses follow the modules' calling convention.
struct TBuiltinExport {
  std::string Name;  // empty: by ordinal only
  WORD Ordinal;
  void* Address;
};
// "kernel32.dll" is built in (GetOEMCP). Tests add their own; a registered module is loaded
// only while referenced.
void RegisterBuiltinModule(const std::string& Name, std::vector<TBuiltinExport> Exports);
void UnregisterBuiltinModule(const std::string& Name);

namespace TestHooks {
// References now held on the module of that name (0 when not loaded).
int ModuleReferenceCount(const char* Name);
}  // namespace TestHooks
