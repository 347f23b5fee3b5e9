#include "source/DllLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/Memory.h"

namespace {

constexpr std::uint16_t MachineI386 = 0x014C;
constexpr std::uint16_t MachineAmd64 = 0x8664;
constexpr std::uint16_t MagicPe32 = 0x10B;
constexpr std::uint16_t MagicPe32Plus = 0x20B;
constexpr std::uint16_t RelocsStripped = 0x0001;
constexpr DWORD ScnExecute = 0x20000000;
constexpr DWORD ScnRead = 0x40000000;
constexpr DWORD ScnWrite = 0x80000000;
constexpr DWORD ScnNotCached = 0x04000000;
// Hostile headers must not make us reserve without bound.
constexpr std::uint64_t MaxImageSize = 256ull << 20;

#if defined(__x86_64__)
constexpr std::uint16_t HostMachine = MachineAmd64;
#elif defined(__i386__)
constexpr std::uint16_t HostMachine = MachineI386;
#else
constexpr std::uint16_t HostMachine = 0;
#endif

std::uint16_t Get16(const std::uint8_t* P) {
  std::uint16_t v;
  std::memcpy(&v, P, 2);
  return v;
}
std::uint32_t Get32(const std::uint8_t* P) {
  std::uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
std::uint64_t Get64(const std::uint8_t* P) {
  std::uint64_t v;
  std::memcpy(&v, P, 8);
  return v;
}

struct TDirectory {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t Size = 0;
};

struct TSection {
  std::uint32_t VirtualAddress, VirtualSize, SizeOfRawData, PointerToRawData, Characteristics;
  std::uint32_t MappedSize;  // what is committed: the larger of the two sizes
};

struct THeaders {
  bool Pe32Plus = false;
  std::uint16_t Machine = 0;
  std::uint16_t Characteristics = 0;
  std::uint64_t ImageBase = 0;
  std::uint32_t SizeOfImage = 0;
  std::uint32_t SizeOfHeaders = 0;
  std::uint32_t AddressOfEntryPoint = 0;
  TDirectory Export, Import, Reloc;
  std::vector<TSection> Sections;
};

// Reads and checks everything the later steps rely on, from the buffer alone.
bool ParseHeaders(const std::uint8_t* Src, std::size_t SrcSize, THeaders& H) {
  if (!Src || SrcSize < 64 || Src[0] != 'M' || Src[1] != 'Z') return false;
  const std::uint64_t nt = Get32(Src + 60);
  if (nt + 24 > SrcSize || std::memcmp(Src + nt, "PE\0\0", 4) != 0) return false;
  const std::uint8_t* file = Src + nt + 4;
  H.Machine = Get16(file);
  const std::uint16_t sectionCount = Get16(file + 2);
  const std::uint16_t optSize = Get16(file + 16);
  H.Characteristics = Get16(file + 18);
  const std::uint64_t opt = nt + 24;
  if (opt + optSize > SrcSize || optSize < 2) return false;
  const std::uint8_t* o = Src + opt;
  const std::uint16_t magic = Get16(o);
  if (!((H.Machine == MachineI386 && magic == MagicPe32) || (H.Machine == MachineAmd64 && magic == MagicPe32Plus)))
    return false;
  H.Pe32Plus = magic == MagicPe32Plus;
  const std::uint32_t dirsAt = H.Pe32Plus ? 112 : 96;
  if (optSize < dirsAt) return false;
  H.AddressOfEntryPoint = Get32(o + 16);
  H.ImageBase = H.Pe32Plus ? Get64(o + 24) : Get32(o + 28);
  H.SizeOfImage = Get32(o + 56);
  H.SizeOfHeaders = Get32(o + 60);
  const std::uint32_t dirCount = Get32(o + dirsAt - 4);
  auto dir = [&](std::uint32_t Index, TDirectory& D) {
    if (Index >= dirCount || dirsAt + 8ull * (Index + 1) > optSize) return true;  // absent
    D.VirtualAddress = Get32(o + dirsAt + 8 * Index);
    D.Size = Get32(o + dirsAt + 8 * Index + 4);
    return D.VirtualAddress == 0 || std::uint64_t{D.VirtualAddress} + D.Size <= H.SizeOfImage;
  };

  const std::uint64_t page = VirtualPageSize();
  const std::uint64_t table = opt + optSize;
  const std::uint64_t tableEnd = table + 40ull * sectionCount;
  if (H.SizeOfImage == 0 || H.SizeOfImage > MaxImageSize || H.SizeOfHeaders > H.SizeOfImage ||
      H.SizeOfHeaders > SrcSize || tableEnd > H.SizeOfHeaders)
    return false;
  if (!dir(0, H.Export) || !dir(1, H.Import) || !dir(5, H.Reloc)) return false;

  // Sections: page-aligned, ascending, apart from the headers and from each other, inside the image.
  // Each section gets its own protection and the host protects whole pages, so a section that
  // shares a page (an alignment below the host page) could not have it: such images are refused.
  std::uint64_t nextFree = (H.SizeOfHeaders + page - 1) / page * page;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::uint8_t* s = Src + table + 40ull * i;
    TSection sec{Get32(s + 12), Get32(s + 8), Get32(s + 16), Get32(s + 20), Get32(s + 36), 0};
    // Old linkers leave VirtualSize 0 and mean the raw size: copying the smaller of the two
    // would then copy nothing and run the module on zeros.
    if (sec.VirtualSize == 0) sec.VirtualSize = sec.SizeOfRawData;
    sec.MappedSize = std::max(sec.VirtualSize, sec.SizeOfRawData);
    const std::uint64_t copy = std::min(sec.VirtualSize, sec.SizeOfRawData);
    if (sec.VirtualAddress % page != 0 || sec.VirtualAddress < nextFree ||
        std::uint64_t{sec.VirtualAddress} + sec.MappedSize > H.SizeOfImage ||
        (copy > 0 && std::uint64_t{sec.PointerToRawData} + copy > SrcSize))
      return false;
    nextFree = (std::uint64_t{sec.VirtualAddress} + sec.MappedSize + page - 1) / page * page;
    if (sec.MappedSize > 0) H.Sections.push_back(sec);
  }
  return true;
}

// The module while it is being built: where each part lies, and what may be read or written.
struct TImage {
  const THeaders& H;
  std::uint8_t* Base;
  std::uint64_t Delta;  // modulo 2^64; PE32 uses its low 32 bits
  TLibInfo& Info;

  // Inside the committed headers or one section.
  bool Readable(std::uint64_t Rva, std::uint64_t Len) const {
    if (Rva + Len <= H.SizeOfHeaders) return true;
    return Writable(Rva, Len);
  }
  // Inside one section: the headers are read-only by now.
  bool Writable(std::uint64_t Rva, std::uint64_t Len) const {
    for (const TSection& s : H.Sections)
      if (Rva >= s.VirtualAddress && Rva + Len <= std::uint64_t{s.VirtualAddress} + s.MappedSize) return true;
    return false;
  }
  // A NUL-terminated text at Rva that ends inside the part it starts in.
  const char* String(std::uint64_t Rva) const {
    std::uint64_t end = 0;
    if (Rva < H.SizeOfHeaders) {
      end = H.SizeOfHeaders;
    } else {
      for (const TSection& s : H.Sections)
        if (Rva >= s.VirtualAddress && Rva < std::uint64_t{s.VirtualAddress} + s.MappedSize)
          end = std::uint64_t{s.VirtualAddress} + s.MappedSize;
    }
    if (end == 0 || !std::memchr(Base + Rva, 0, end - Rva)) return nullptr;
    return reinterpret_cast<const char*>(Base + Rva);
  }
  bool ExecutableAt(std::uint64_t Rva) const { return SectionBits(Rva) & ScnExecute; }
  // Still readable once the sections are protected: the headers, or a section with the read bit.
  bool ReadableWhenProtected(std::uint64_t Rva) const {
    return Rva < H.SizeOfHeaders || (SectionBits(Rva) & ScnRead) != 0;
  }
  // The characteristics of the section that holds Rva, 0 outside every section.
  DWORD SectionBits(std::uint64_t Rva) const {
    for (const TSection& s : H.Sections)
      if (Rva >= s.VirtualAddress && Rva < std::uint64_t{s.VirtualAddress} + s.MappedSize) return s.Characteristics;
    return 0;
  }
};

bool ReserveImage(const THeaders& H, std::uint8_t*& Base) {
  // The preferred base first: then nothing needs fixing up.
  const bool fits = H.Pe32Plus || H.ImageBase + H.SizeOfImage <= 0x100000000ull;
  void* p = nullptr;
  if (H.ImageBase != 0 && fits && H.ImageBase % VirtualPageSize() == 0)
    p = VirtualAlloc(reinterpret_cast<void*>(static_cast<std::uintptr_t>(H.ImageBase)), H.SizeOfImage,
                     MEM_RESERVE, PAGE_NOACCESS);
  if (!p) p = VirtualAlloc(nullptr, H.SizeOfImage, MEM_RESERVE | (H.Pe32Plus ? 0 : MEM_LOW_4GB), PAGE_NOACCESS);
  Base = static_cast<std::uint8_t*>(p);
  return p != nullptr;
}

bool CopyHeaders(const std::uint8_t* Src, const TImage& M) {
  if (M.H.SizeOfHeaders == 0) return true;
  if (!VirtualAlloc(M.Base, M.H.SizeOfHeaders, MEM_COMMIT, PAGE_READWRITE)) return false;
  std::memcpy(M.Base, Src, M.H.SizeOfHeaders);
  DWORD old = 0;
  return VirtualProtect(M.Base, M.H.SizeOfHeaders, PAGE_READONLY, &old) != 0;
}

bool CopySections(const std::uint8_t* Src, const TImage& M) {
  for (const TSection& s : M.H.Sections) {
    std::uint8_t* dest = M.Base + s.VirtualAddress;
    if (!VirtualAlloc(dest, s.MappedSize, MEM_COMMIT, PAGE_READWRITE)) return false;
    std::memset(dest, 0, s.MappedSize);
    const std::uint32_t copy = std::min(s.VirtualSize, s.SizeOfRawData);
    if (copy > 0) std::memcpy(dest, Src + s.PointerToRawData, copy);
  }
  return true;
}

bool ApplyRelocations(const TImage& M) {
  const TDirectory& dir = M.H.Reloc;
  if (!M.Readable(dir.VirtualAddress, dir.Size)) return false;
  std::uint64_t pos = 0;
  while (pos < dir.Size) {
    if (dir.Size - pos < 8) return false;
    const std::uint8_t* block = M.Base + dir.VirtualAddress + pos;
    const std::uint32_t page = Get32(block);
    const std::uint32_t sizeOfBlock = Get32(block + 4);
    // A block shorter than its own header would never move the walk on.
    if (sizeOfBlock < 8 || sizeOfBlock > dir.Size - pos) return false;
    const std::uint32_t count = (sizeOfBlock - 8) / 2;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint16_t entry = Get16(block + 8 + 2 * i);
      const std::uint64_t target = std::uint64_t{page} + (entry & 0xFFF);
      switch (entry >> 12) {
        case 0: break;  // padding
        case 3: {       // HIGHLOW
          if (!M.Writable(target, 4)) return false;
          const std::uint32_t v = Get32(M.Base + target) + static_cast<std::uint32_t>(M.Delta);
          std::memcpy(M.Base + target, &v, 4);
          break;
        }
        case 10: {  // DIR64
          if (!M.H.Pe32Plus || !M.Writable(target, 8)) return false;
          const std::uint64_t v = Get64(M.Base + target) + M.Delta;
          std::memcpy(M.Base + target, &v, 8);
          break;
        }
        default: return false;
      }
    }
    pos += 8 + 2ull * count;
  }
  return true;
}

// The library's handle, loaded once per module and listed once.
HMODULE LibraryHandle(TLibInfo& Info, const char* Name) {
  if (FindLibName(Info.LoadedLibraries, Name) >= 0) return GetModuleHandleA(Name);
  HMODULE h = LoadLibraryA(Name);
  if (h) AddLibName(Info.LoadedLibraries, Name);
  return h;
}

bool ResolveImports(const TImage& M) {
  const std::uint32_t thunkSize = M.H.Pe32Plus ? 8 : 4;
  for (std::uint64_t desc = M.H.Import.VirtualAddress;; desc += 20) {
    if (!M.Readable(desc, 20)) return false;
    const std::uint8_t* d = M.Base + desc;
    const std::uint32_t nameRva = Get32(d + 12);
    if (nameRva == 0) return true;
    const std::uint32_t firstThunk = Get32(d + 16);
    const std::uint32_t lookup = Get32(d) ? Get32(d) : firstThunk;
    const char* name = M.String(nameRva);
    if (!name || firstThunk == 0) return false;
    HMODULE lib = LibraryHandle(M.Info, name);
    if (!lib) return false;
    for (std::uint64_t i = 0;; ++i) {
      const std::uint64_t from = lookup + i * thunkSize;
      const std::uint64_t to = firstThunk + i * thunkSize;
      if (!M.Readable(from, thunkSize)) return false;
      const std::uint64_t thunk = M.H.Pe32Plus ? Get64(M.Base + from) : Get32(M.Base + from);
      if (thunk == 0) break;
      if (!M.Writable(to, thunkSize)) return false;
      FARPROC proc = nullptr;
      if (IsOrdinalThunk(thunk, M.H.Pe32Plus)) {
        proc = GetProcAddress(lib, MAKEINTRESOURCEA(static_cast<WORD>(thunk & 0xFFFF)));
      } else {
        const char* procName = thunk <= 0xFFFFFFFFull - 2 ? M.String(thunk + 2) : nullptr;
        if (!procName) return false;
        proc = GetProcAddress(lib, procName);
      }
      const auto address = reinterpret_cast<std::uintptr_t>(proc);
      // Nil in the table would only fail later, when called; a 32-bit slot must hold the address.
      if (!proc || (!M.H.Pe32Plus && address > 0xFFFFFFFFull)) return false;
      if (M.H.Pe32Plus) {
        const std::uint64_t v = address;
        std::memcpy(M.Base + to, &v, 8);
      } else {
        const auto v = static_cast<std::uint32_t>(address);
        std::memcpy(M.Base + to, &v, 4);
      }
    }
  }
}

bool ProtectSections(const TImage& M) {
  for (const TSection& s : M.H.Sections) {
    DWORD old = 0;
    if (!VirtualProtect(M.Base + s.VirtualAddress, s.VirtualSize ? s.VirtualSize : s.MappedSize,
                        SectionProtection(s.Characteristics), &old))
      return false;
  }
  return true;
}

// One requested export found in the name table: its address, or a copy of the forwarder text
// (the image may be no-access by the time it is resolved).
struct TBinding {
  void** AddressVar;
  void* Address;
  std::string Forwarder;
};

// The export directory's matches for Imports, checked whole before the module is attached.
bool FindExports(const TImage& M, const TImportItemArr& Imports, std::vector<TBinding>& Found) {
  const TDirectory& dir = M.H.Export;
  if (!M.Readable(dir.VirtualAddress, 40)) return false;
  const std::uint8_t* e = M.Base + dir.VirtualAddress;
  const std::uint32_t functionCount = Get32(e + 20);
  const std::uint32_t nameCount = Get32(e + 24);
  const std::uint32_t functions = Get32(e + 28);
  const std::uint32_t names = Get32(e + 32);
  const std::uint32_t ordinals = Get32(e + 36);
  if (!M.Readable(functions, 4ull * functionCount) || !M.Readable(names, 4ull * nameCount) ||
      !M.Readable(ordinals, 2ull * nameCount))
    return false;
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    const char* name = M.String(Get32(M.Base + names + 4ull * i));
    if (!name) return false;
    for (const TImportItem& item : Imports) {
      if (item.Name != name) continue;
      const std::uint16_t index = Get16(M.Base + ordinals + 2ull * i);
      if (index >= functionCount) return false;
      const std::uint32_t rva = Get32(M.Base + functions + 4ull * index);
      if (rva == 0) continue;  // an unused slot exports nothing
      if (IsForwarder(rva, dir.VirtualAddress, dir.Size)) {
        const char* text = M.String(rva);
        if (!text || !M.ReadableWhenProtected(rva)) return false;
        Found.push_back({item.AddressVar, nullptr, text});
      } else {
        if (rva >= M.H.SizeOfImage) return false;
        Found.push_back({item.AddressVar, M.Base + rva, {}});
      }
    }
  }
  return true;
}

// "Library.Name" or "Library.#Ordinal": the export of that library, or null.
void* ResolveForwarder(TLibInfo& Info, const char* Text) {
  const char* dot = std::strchr(Text, '.');
  if (!dot || dot == Text) return nullptr;
  const std::string library(Text, dot);
  const std::string rest(dot + 1);
  HMODULE lib = LibraryHandle(Info, library.c_str());
  if (!lib) return nullptr;
  if (!rest.empty() && rest[0] == '#') {
    const WORD ordinal = StrToOrdinal(rest.substr(1));
    return ordinal ? GetProcAddress(lib, MAKEINTRESOURCEA(ordinal)) : nullptr;
  }
  return GetProcAddress(lib, rest.c_str());
}

// Stores what FindExports found; a forwarder that does not resolve gives nil.
void BindExports(TLibInfo& Info, const std::vector<TBinding>& Found) {
  for (const TBinding& b : Found)
    *b.AddressVar = b.Forwarder.empty() ? b.Address : ResolveForwarder(Info, b.Forwarder.c_str());
}

// The one clean-up path, for a half-built module as for a whole one (no detach here).
void ReleaseModule(TLibInfo& Info) {
  for (const std::string& name : Info.LoadedLibraries)
    if (HMODULE h = GetModuleHandleA(name.c_str())) FreeLibrary(h);
  if (Info.ImageBase) VirtualFree(Info.ImageBase, 0, MEM_RELEASE);
  Info = TLibInfo{};
}

}  // namespace

DWORD SectionProtection(DWORD Characteristics) {
  const bool x = Characteristics & ScnExecute, r = Characteristics & ScnRead, w = Characteristics & ScnWrite;
  DWORD p;
  if (x) p = r ? (w ? PAGE_EXECUTE_READWRITE : PAGE_EXECUTE_READ) : (w ? PAGE_EXECUTE_WRITECOPY : PAGE_EXECUTE);
  else p = r ? (w ? PAGE_READWRITE : PAGE_READONLY) : (w ? PAGE_WRITECOPY : PAGE_NOACCESS);
  if (Characteristics & ScnNotCached) p |= PAGE_NOCACHE;
  return p;
}

bool IsOrdinalThunk(std::uint64_t Thunk, bool Pe32Plus) {
  return Pe32Plus ? (Thunk >> 63) != 0 : (Thunk & 0x80000000u) != 0;
}

bool IsForwarder(DWORD Address, DWORD DirectoryStart, DWORD DirectorySize) {
  return DirectoryStart < Address && std::uint64_t{Address} < std::uint64_t{DirectoryStart} + DirectorySize;
}

WORD StrToOrdinal(const std::string& Text) {
  if (Text.empty() || Text.size() > 5) return 0;
  std::uint32_t v = 0;
  for (char c : Text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v <= 0xFFFF ? static_cast<WORD>(v) : 0;
}

int FindLibName(const TStringArray& Names, const char* Name) {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (lstrcmpiA(Names[i].c_str(), Name) == 0) return static_cast<int>(i);
  return -1;
}

void AddLibName(TStringArray& Names, const char* Name) { Names.emplace_back(Name); }

bool LoadLibraryFromMemory(const void* Src, std::size_t SrcSize, const TImportItemArr& Imports,
                           TLibInfo& LibInfo) {
  LibInfo = TLibInfo{};
  const auto* src = static_cast<const std::uint8_t*>(Src);
  THeaders h;
  if (!ParseHeaders(src, SrcSize, h)) return false;
  // An image for another machine may be mapped but never entered.
  if (h.AddressOfEntryPoint != 0 && h.Machine != HostMachine) return false;

  TLibInfo info;
  std::uint8_t* base = nullptr;
  if (!ReserveImage(h, base)) return false;
  info.ImageBase = base;
  struct TGuard {
    TLibInfo& Info;
    bool Armed = true;
    ~TGuard() {
      if (Armed) ReleaseModule(Info);
    }
  } guard{info};

  const TImage m{h, base, reinterpret_cast<std::uintptr_t>(base) - h.ImageBase, info};
  if (m.Delta != 0 && (h.Characteristics & RelocsStripped)) return false;
  if (!CopyHeaders(src, m) || !CopySections(src, m)) return false;
  if (h.AddressOfEntryPoint != 0) {
    if (!m.ExecutableAt(h.AddressOfEntryPoint)) return false;
    info.EntryPoint = reinterpret_cast<TDllEntryProc>(base + h.AddressOfEntryPoint);
  }
  if (h.Reloc.VirtualAddress != 0 && !ApplyRelocations(m)) return false;
  if (h.Import.VirtualAddress != 0 && !ResolveImports(m)) return false;
  std::vector<TBinding> found;
  if (h.Export.VirtualAddress != 0 && !FindExports(m, Imports, found)) return false;
  if (!ProtectSections(m)) return false;

  if (info.EntryPoint && !info.EntryPoint(base, DLL_PROCESS_ATTACH, nullptr)) return false;
  BindExports(info, found);
  guard.Armed = false;
  LibInfo = std::move(info);
  return true;
}

bool FreeLibraryFromMemory(TLibInfo& LibInfo) {
  if (!LibInfo.ImageBase) return true;  // nothing loaded, nothing to free
  if (LibInfo.EntryPoint) LibInfo.EntryPoint(LibInfo.ImageBase, DLL_PROCESS_DETACH, nullptr);
  ReleaseModule(LibInfo);
  return true;
}
