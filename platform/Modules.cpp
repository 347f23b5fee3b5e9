/*
 * Keeps one table of modules, in which a handle is the address of its entry. Loading tries the
 * built-in modules first, then libraries already opened under the same name, and only then dlopen.
 * Lookups by handle accept just entries with a positive reference count, so a built-in module can
 * sit in the table without being loaded. The public calls that use the table lock its mutex, which
 * is not recursive; the Find helpers and FromHandle rely on the caller holding it.
 */
#include "platform/Modules.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <dlfcn.h>
#include <strings.h>

namespace {

struct TModule {
  std::string Name;
  bool Builtin = false;
  std::vector<TBuiltinExport> Exports;  // built-in
  void* DlHandle = nullptr;             // dlopen
  // A built-in entry starts at 0 and stays in the table when it returns there; a dlopen entry
  // starts at 1 and is removed at 0.
  int References = 0;
};

// Bridges calling conventions: GetOEMCP uses the platform's own, while callers of an exported
// address use WINAPI.
UINT WINAPI Kernel32GetOEMCP() { return GetOEMCP(); }

struct TModuleTable {
  std::mutex Lock;
  std::vector<std::unique_ptr<TModule>> Modules;  // stable addresses: a handle is a TModule*

  TModuleTable() {
    auto k = std::make_unique<TModule>();
    k->Name = "kernel32.dll";
    k->Builtin = true;
    k->Exports = {{"GetOEMCP", 1, reinterpret_cast<void*>(&Kernel32GetOEMCP)}};
    Modules.push_back(std::move(k));
  }
};

TModuleTable& Table() {
  static TModuleTable table;
  return table;
}

// Name as Windows reads it: without an extension it names a ".dll".
std::string WithExtension(const char* Name) {
  std::string n = Name;
  const std::size_t slash = n.find_last_of("/\\");
  const std::size_t dot = n.find_last_of('.');
  // A dot counts only after the last slash: "lib.d/foo" becomes "lib.d/foo.dll", while "foo.so"
  // stays as it is.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) n += ".dll";
  return n;
}

// Ignores the reference count, so that LoadLibraryA can find a built-in module not loaded yet.
TModule* FindBuiltin(const std::string& Name) {
  for (auto& m : Table().Modules)
    if (m->Builtin && strcasecmp(m->Name.c_str(), Name.c_str()) == 0) return m.get();
  return nullptr;
}

// Built-in names match without regard to case and with the default extension; a dlopen name must
// equal the string it was loaded with.
TModule* FindLoaded(const char* Name) {
  const std::string n = WithExtension(Name);
  for (auto& m : Table().Modules)
    if (m->References > 0 && (m->Builtin ? strcasecmp(m->Name.c_str(), n.c_str()) == 0 : m->Name == Name))
      return m.get();
  return nullptr;
}

// Compares addresses without dereferencing Module, so a null or unknown handle yields null.
TModule* FromHandle(HMODULE Module) {
  for (auto& m : Table().Modules)
    if (m.get() == Module && m->References > 0) return m.get();
  return nullptr;
}

// The locale's language part, e.g. "zh_CN" from "zh_CN.UTF-8@x".
std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable set to an empty string is passed over like an unset one.
    if (v && *v) return std::string(v, std::strcspn(v, ".@"));
  }
  return {};
}

}  // namespace

UINT GetOEMCP() {
  const std::string name = LocaleName();
  // These are prefix tests, so "zh_Hans_HK" gives 936 here before the second list is tried. A bare
  // "zh", or no locale at all, ends at 437.
  for (const char* s : {"zh_CN", "zh_SG", "zh_Hans"})
    if (name.rfind(s, 0) == 0) return 936;
  for (const char* s : {"zh_TW", "zh_HK", "zh_MO", "zh_Hant"})
    if (name.rfind(s, 0) == 0) return 950;
  return 437;
}

int lstrcmpiA(const char* String1, const char* String2) { return strcasecmp(String1, String2); }

HMODULE LoadLibraryA(const char* FileName) {
  if (!FileName || !*FileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(Table().Lock);
  if (TModule* m = FindBuiltin(WithExtension(FileName))) {
    ++m->References;
    return m;
  }
  if (TModule* m = FindLoaded(FileName)) {
    ++m->References;
    return m;
  }
  // The name goes to dlopen as given, without the default extension.
  void* h = dlopen(FileName, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  auto m = std::make_unique<TModule>();
  m->Name = FileName;
  m->DlHandle = h;
  m->References = 1;
  Table().Modules.push_back(std::move(m));
  return Table().Modules.back().get();
}

FARPROC GetProcAddress(HMODULE Module, const char* ProcName) {
  std::lock_guard<std::mutex> guard(Table().Lock);
  TModule* m = FromHandle(Module);
  if (!m || !ProcName) {
    SetLastError(m ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Must be settled before ProcName is read as a string, because an ordinal is no valid address.
  // Ordinal 0 is a null pointer and has been turned away above.
  const bool byOrdinal = IS_INTRESOURCE(ProcName);
  if (m->Builtin) {
    const auto ordinal = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(ProcName));
    for (const TBuiltinExport& e : m->Exports)
      if (byOrdinal ? e.Ordinal == ordinal : (!e.Name.empty() && e.Name == ProcName)) return e.Address;
  } else if (!byOrdinal) {
    // An ordinal for a dlopen module skips this and ends in ERROR_PROC_NOT_FOUND.
    if (void* p = dlsym(m->DlHandle, ProcName)) return p;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

HMODULE GetModuleHandleA(const char* ModuleName) {
  if (!ModuleName) return nullptr;
  std::lock_guard<std::mutex> guard(Table().Lock);
  if (TModule* m = FindLoaded(ModuleName)) return m;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE Module) {
  std::lock_guard<std::mutex> guard(Table().Lock);
  TModule* m = FromHandle(Module);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (--m->References == 0 && !m->Builtin) {
    dlclose(m->DlHandle);
    auto& mods = Table().Modules;
    for (auto it = mods.begin(); it != mods.end(); ++it)
      if (it->get() == m) {
        // Destroys the entry m points to and invalidates the iterator, hence the immediate break.
        mods.erase(it);
        break;
      }
  }
  return 1;
}

void RegisterBuiltinModule(const std::string& Name, std::vector<TBuiltinExport> Exports) {
  std::lock_guard<std::mutex> guard(Table().Lock);
  const std::string n = WithExtension(Name.c_str());
  if (TModule* m = FindBuiltin(n)) {
    // Replacing only the exports keeps the entry's address and reference count, so handles already
    // given out remain valid.
    m->Exports = std::move(Exports);
    return;
  }
  auto m = std::make_unique<TModule>();
  m->Name = n;
  m->Builtin = true;
  m->Exports = std::move(Exports);
  Table().Modules.push_back(std::move(m));
}

void UnregisterBuiltinModule(const std::string& Name) {
  std::lock_guard<std::mutex> guard(Table().Lock);
  auto& mods = Table().Modules;
  const std::string n = WithExtension(Name.c_str());
  for (auto it = mods.begin(); it != mods.end(); ++it)
    if ((*it)->Builtin && strcasecmp((*it)->Name.c_str(), n.c_str()) == 0) {
      // Removes the entry whatever its count; a handle still held then no longer matches in
      // FromHandle.
      mods.erase(it);
      return;
    }
}

int TestHooks::ModuleReferenceCount(const char* Name) {
  std::lock_guard<std::mutex> guard(Table().Lock);
  if (TModule* m = FindBuiltin(WithExtension(Name))) return m->References;
  TModule* m = FindLoaded(Name);
  return m ? m->References : 0;
}
