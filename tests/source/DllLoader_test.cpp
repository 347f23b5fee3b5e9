// The in-memory loader on modules the build makes and on PE32 images written here byte by byte.
#include "source/DllLoader.h"
#include "platform/Memory.h"
#include "platform/Modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// QM_BINARY_DIR comes from the build. A file that cannot be opened gives an empty vector and no
// error, which is why some tests first check that the image is not empty.
std::vector<std::uint8_t> ReadBuilt(const std::string& Path) {
  std::ifstream in(std::string(QM_BINARY_DIR) + "/" + Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::vector<std::uint8_t> ReadModule(const std::string& Name) { return ReadBuilt("tests/modules/" + Name); }

// Bytes that end exactly where an inaccessible page begins, so a read past them faults.
class TGuardedBuffer {
 public:
  // Rounds the size up to whole pages, adds one page without access and places the bytes against
  // it. With pages of 4096 and 100 bytes the map is 8192 long, the barrier starts at 4096 and the
  // data at 3996. With no bytes the map is the barrier alone, so reading even the first byte
  // faults.
  explicit TGuardedBuffer(const std::vector<std::uint8_t>& Bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    FLength = (Bytes.size() + page - 1) / page * page + page;
    FMap = static_cast<std::uint8_t*>(mmap(nullptr, FLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(FMap + FLength - page, page, PROT_NONE);
    FData = FMap + FLength - page - Bytes.size();
    if (!Bytes.empty()) std::memcpy(FData, Bytes.data(), Bytes.size());
    FSize = Bytes.size();
  }
  ~TGuardedBuffer() { munmap(FMap, FLength); }
  // A copy would unmap the same pages a second time.
  TGuardedBuffer(const TGuardedBuffer&) = delete;
  TGuardedBuffer& operator=(const TGuardedBuffer&) = delete;
  const std::uint8_t* Data() const { return FData; }
  std::size_t Size() const { return FSize; }

 private:
  // FMap is the start of the mapping and is what munmap needs; FData is where the bytes begin
  // inside it.
  std::uint8_t* FMap;
  std::uint8_t* FData;
  std::size_t FLength, FSize;
};

// Copying bytes allows offsets that are not aligned. The value is stored in the host's byte order,
// which must be little-endian to match the PE format. The offset and the bytes after it must lie
// inside the vector.
void Put16(std::vector<std::uint8_t>& B, std::size_t At, std::uint16_t V) { std::memcpy(&B[At], &V, 2); }
void Put32(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) { std::memcpy(&B[At], &V, 4); }
std::uint32_t Get32(const void* P) {
  std::uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}

// The state expected after a failed load and after a free: no image, no entry point and no library
// still listed.
bool IsEmpty(const TLibInfo& Info) {
  return !Info.ImageBase && !Info.EntryPoint && Info.LoadedLibraries.empty();
}

// ---- Modules built like the language module, importing from the test's own "qmtest.dll" ----

std::vector<DWORD> Notes;
// Records the reason codes in order, so that a test can tell whether attach and detach came, and
// how often. The functions use WINAPI because the loaded module calls them by that convention.
void WINAPI TestNote(DWORD Reason) { Notes.push_back(Reason); }
int WINAPI TestAdd(int A, int B) { return A + B; }
int WINAPI TestSeven() { return 7; }

class BuiltModules : public ::testing::Test {
 protected:
  void SetUp() override {
    // Notes is shared by all the tests of this file and would otherwise still hold the reasons of
    // the one before.
    Notes.clear();
    // TestSeven has no name: the module can reach it only by its ordinal.
    RegisterBuiltinModule("qmtest.dll", {{"TestNote", 1, reinterpret_cast<void*>(&TestNote)},
                                         {"TestAdd", 5, reinterpret_cast<void*>(&TestAdd)},
                                         {"", 27, reinterpret_cast<void*>(&TestSeven)}});
  }
  // This also runs after the test that has already unregistered the module itself, so removing an
  // absent module has to be harmless.
  void TearDown() override { UnregisterBuiltinModule("qmtest.dll"); }
};

using TIntProc = int(WINAPI*)();

TEST_F(BuiltModules, ImportsBindsAndUnloads) {
  const std::vector<std::uint8_t> image = ReadModule("LoaderMain.dll");
  ASSERT_FALSE(image.empty());
  int marker = 0;
  void* wanted = nullptr;
  void* combined = nullptr;
  void* fwdAdd = nullptr;
  void* fwdSeven = nullptr;
  // These two start at a known address instead of null, to show that a name which is not exported
  // leaves its variable untouched. That differs from an export that exists but cannot be resolved,
  // which gives null.
  void* missing = &marker;
  void* wrongCase = &marker;
  const TImportItemArr items{{"ZzWanted", &wanted},   {"Combined", &combined},      {"FwdAdd", &fwdAdd},
                             {"FwdSeven", &fwdSeven}, {"NotExported", &missing}, {"zzwanted", &wrongCase}};
  TLibInfo info;
  ASSERT_TRUE(LoadLibraryFromMemory(image.data(), image.size(), items, info));
  // The attach call comes during the load, before LoadLibraryFromMemory returns.
  EXPECT_EQ(Notes, std::vector<DWORD>{DLL_PROCESS_ATTACH});
  ASSERT_NE(info.EntryPoint, nullptr);

  // The last of 300 names; a name import and an ordinal import through three descriptors.
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(reinterpret_cast<TIntProc>(wanted)(), 42);
  ASSERT_NE(combined, nullptr);
  EXPECT_EQ(reinterpret_cast<TIntProc>(combined)(), 507);
  // A forwarder gives the address of the target function itself, not an address inside the loaded
  // image.
  EXPECT_EQ(fwdAdd, reinterpret_cast<void*>(&TestAdd));      // "qmtest.TestAdd"
  EXPECT_EQ(fwdSeven, reinterpret_cast<void*>(&TestSeven));  // "qmtest.#27"
  EXPECT_EQ(missing, &marker);
  EXPECT_EQ(wrongCase, &marker);

  // Three spellings of one library: listed once; the forwarders' "qmtest" once more.
  int spelledAsDll = 0;
  // A comparison that holds adds 1, so this counts the entries equal to "qmtest.dll" in whatever
  // case.
  for (const std::string& name : info.LoadedLibraries) spelledAsDll += lstrcmpiA(name.c_str(), "qmtest.dll") == 0;
  EXPECT_EQ(spelledAsDll, 1);
  EXPECT_EQ(FindLibName(info.LoadedLibraries, "qmtest"), 1);
  // One reference for each listed name: "qmtest.dll" and "qmtest" are two entries for one module,
  // and the free must give both back.
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmtest.dll"), 2);

  EXPECT_TRUE(FreeLibraryFromMemory(info));
  EXPECT_EQ(Notes, (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}));
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmtest.dll"), 0);
  EXPECT_TRUE(IsEmpty(info));
}

TEST_F(BuiltModules, NoEntryPointMeansNoAttachAndNoDetach) {
  const std::vector<std::uint8_t> image = ReadModule("LoaderNoEntry.dll");
  void* combined = nullptr;
  TLibInfo info;
  // The imports are bound even though there is no entry point to call, so the export that relies
  // on them works.
  ASSERT_TRUE(LoadLibraryFromMemory(image.data(), image.size(), {{"Combined", &combined}}, info));
  EXPECT_EQ(info.EntryPoint, nullptr);
  ASSERT_NE(combined, nullptr);
  EXPECT_EQ(reinterpret_cast<TIntProc>(combined)(), 507);
  EXPECT_TRUE(FreeLibraryFromMemory(info));
  // Had the loader called an attach or a detach, TestNote would have left a reason here.
  EXPECT_TRUE(Notes.empty());
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmtest.dll"), 0);
}

TEST_F(BuiltModules, RefusedAttachLoadsNothing) {
  const std::vector<std::uint8_t> image = ReadModule("LoaderRefuse.dll");
  int marker = 0;
  void* combined = &marker;
  TLibInfo info;
  EXPECT_FALSE(LoadLibraryFromMemory(image.data(), image.size(), {{"Combined", &combined}}, info));
  EXPECT_TRUE(IsEmpty(info));
  // A failed load must not write the requested pointers, or the caller would keep an address into
  // an image that is gone.
  EXPECT_EQ(combined, &marker);
  EXPECT_EQ(Notes, std::vector<DWORD>{DLL_PROCESS_ATTACH});  // no detach after a refusal
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmtest.dll"), 0);
  EXPECT_TRUE(FreeLibraryFromMemory(info));  // nothing to free
  EXPECT_TRUE(IsEmpty(info));
}

TEST_F(BuiltModules, MissingLibraryOrImportLoadsNothing) {
  const std::vector<std::uint8_t> image = ReadModule("LoaderNoEntry.dll");
  TLibInfo info;
  // Registering the name again replaces its table. The library is now found but lacks imports the
  // module needs, so the reference taken for it must be dropped again.
  RegisterBuiltinModule("qmtest.dll", {{"TestNote", 1, reinterpret_cast<void*>(&TestNote)}});
  EXPECT_FALSE(LoadLibraryFromMemory(image.data(), image.size(), {}, info));
  EXPECT_TRUE(IsEmpty(info));
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmtest.dll"), 0);
  // From here on the library itself is unknown, which is the other way for an import to fail.
  UnregisterBuiltinModule("qmtest.dll");
  EXPECT_FALSE(LoadLibraryFromMemory(image.data(), image.size(), {}, info));
  EXPECT_TRUE(IsEmpty(info));
}

TEST_F(BuiltModules, UnresolvableForwarderGivesNil) {
  const std::vector<std::uint8_t> built = ReadModule("LoaderMain.dll");
  // The same length keeps every other part of the export directory where it was.
  const std::pair<std::string, std::string> texts[] = {
      {"qmtest.TestAdd", "qmtest.TestAdX"},  // no such export
      {"qmtest.TestAdd", "qmtesX.TestAdd"},  // no such library
      {"qmtest.#27", "qmtest.#28"},          // no such ordinal
      {"qmtest.#27", "qmtest.#2x"},          // not an ordinal
  };
  for (const auto& [from, to] : texts) {
    std::vector<std::uint8_t> image = built;
    // The terminating NUL is part of the search, so only a text that ends here matches, not the
    // beginning of a longer one. The copy below replaces just the letters and leaves that NUL in
    // place.
    const std::string needle = from + '\0';
    auto at = std::search(image.begin(), image.end(), needle.begin(), needle.end());
    ASSERT_NE(at, image.end()) << from;
    std::copy(to.begin(), to.end(), at);
    int marker = 0;
    void* fwdAdd = &marker;
    void* fwdSeven = &marker;
    TLibInfo info;
    // An unresolvable forwarder does not fail the load; only the export concerned becomes null.
    ASSERT_TRUE(LoadLibraryFromMemory(image.data(), image.size(), {{"FwdAdd", &fwdAdd}, {"FwdSeven", &fwdSeven}}, info))
        << to;
    EXPECT_EQ(from == "qmtest.TestAdd" ? fwdAdd : fwdSeven, nullptr) << to;
    // The forwarder that was not changed must still resolve in the same load.
    EXPECT_NE(from == "qmtest.TestAdd" ? fwdSeven : fwdAdd, nullptr) << to;
    EXPECT_TRUE(FreeLibraryFromMemory(info));
    EXPECT_EQ(TestHooks::ModuleReferenceCount("qmtest.dll"), 0) << to;
  }
}

TEST_F(BuiltModules, TruncatedModuleNeverReadsPastTheBuffer) {
  const std::vector<std::uint8_t> image = ReadModule("LoaderMain.dll");
  ASSERT_GT(image.size(), 0x400u);
  // The step is odd, so the cuts fall at odd and even offsets alike and also land inside fields.
  // Some lengths may load and some may not; what matters is that no read reaches the barrier page,
  // which would end the test program.
  for (std::size_t length = 0; length < image.size(); length += 61) {
    const TGuardedBuffer buffer({image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length)});
    TLibInfo info;
    if (LoadLibraryFromMemory(buffer.Data(), buffer.Size(), {}, info)) {
      EXPECT_GE(length, 0x400u);  // padding at the end may go: the headers may not
      FreeLibraryFromMemory(info);
    } else {
      EXPECT_TRUE(IsEmpty(info));
    }
  }
}

// ---- The language module the build makes, broken after the build ----

struct TPe32PlusView {
  std::size_t SectionTable = 0, SectionCount = 0, ExportDirectory = 0;  // file offsets
  // Relative to the image base and not a position in the file; FileOffset turns one into the
  // other.
  std::uint32_t ExportRva = 0;
};

// Where an RVA's bytes lie in the file.
std::size_t FileOffset(const std::vector<std::uint8_t>& B, const TPe32PlusView& V, std::uint32_t Rva) {
  // Section headers are 40 bytes each: the RVA is at +12, the size in the file at +16 and the file
  // position at +20. For a section at RVA 0x1000 with 0x200 bytes stored at 0x400, RVA 0x1010
  // gives 0x410. The size in the file is the limit, so an address in the zero-filled rest of a
  // section is not found.
  for (std::size_t i = 0; i < V.SectionCount; ++i) {
    const std::size_t s = V.SectionTable + 40 * i;
    const std::uint32_t at = Get32(&B[s + 12]), size = Get32(&B[s + 16]);
    if (Rva >= at && Rva < at + size) return Get32(&B[s + 20]) + (Rva - at);
  }
  ADD_FAILURE() << "RVA " << Rva << " lies in no section";
  return 0;
}

TPe32PlusView ViewPe32Plus(const std::vector<std::uint8_t>& B) {
  TPe32PlusView v;
  // Offset 60 of the DOS header holds the position of the PE signature. The optional header
  // follows 24 bytes later, after the 4-byte signature and the 20-byte file header.
  const std::size_t nt = Get32(&B[60]);
  const std::size_t opt = nt + 24;
  v.SectionCount = B[nt + 6] | (B[nt + 7] << 8);
  v.SectionTable = opt + (B[nt + 20] | (B[nt + 21] << 8));
  // In PE32+ the data directories begin 112 bytes into the optional header, and the first one is
  // the export directory.
  v.ExportRva = Get32(&B[opt + 112]);
  // FileOffset walks the section table, so SectionCount and SectionTable must be filled in before
  // this call.
  v.ExportDirectory = FileOffset(B, v, v.ExportRva);
  return v;
}

std::size_t SectionHeader(const std::vector<std::uint8_t>& B, const TPe32PlusView& V, const char* Name) {
  // A section name of the full eight characters has no NUL, so the comparison stops after eight.
  for (std::size_t i = 0; i < V.SectionCount; ++i)
    if (std::strncmp(reinterpret_cast<const char*>(&B[V.SectionTable + 40 * i]), Name, 8) == 0)
      return V.SectionTable + 40 * i;
  ADD_FAILURE() << "no section " << Name;
  // The failure is already recorded; returning the first header keeps the caller's offsets inside
  // the image.
  return V.SectionTable;
}

TEST(LanguageModule, MalformedExportsLoadNothing) {
  const std::vector<std::uint8_t> built = ReadBuilt("texts/FaceDll.dll");
  ASSERT_FALSE(built.empty());
  using TMutation = std::function<void(std::vector<std::uint8_t>&, const TPe32PlusView&)>;
  const std::pair<const char*, TMutation> cases[] = {
      // The text is read only after the sections are protected: .rdata is no-access by then.
      {"forwarder text in a section that cannot be read",
       [](std::vector<std::uint8_t>& b, const TPe32PlusView& v) {
         const std::size_t rdata = SectionHeader(b, v, ".rdata");
         Put32(b, rdata + 36, Get32(&b[rdata + 36]) & ~0x40000000u);
         const std::uint32_t nameRva = Get32(&b[v.ExportDirectory + 12]);
         const std::size_t functions = FileOffset(b, v, Get32(&b[v.ExportDirectory + 28]));
         for (std::uint32_t i = 0; i < Get32(&b[v.ExportDirectory + 20]); ++i) Put32(b, functions + 4 * i, nameRva);
       }},
      {"name ordinal past the function table",
       [](std::vector<std::uint8_t>& b, const TPe32PlusView& v) {
         Put16(b, FileOffset(b, v, Get32(&b[v.ExportDirectory + 36])), 0x7FFF);
       }},
      {"name ordinal equal to the function count",
       [](std::vector<std::uint8_t>& b, const TPe32PlusView& v) {
         const auto count = static_cast<std::uint16_t>(Get32(&b[v.ExportDirectory + 20]));
         Put16(b, FileOffset(b, v, Get32(&b[v.ExportDirectory + 36])), count);
       }},
      {"export name outside the image",
       [](std::vector<std::uint8_t>& b, const TPe32PlusView& v) {
         Put32(b, FileOffset(b, v, Get32(&b[v.ExportDirectory + 32])), 0x00FFFFFF);
       }},
  };
  for (const auto& [name, mutate] : cases) {
    std::vector<std::uint8_t> image = built;
    const TPe32PlusView view = ViewPe32Plus(image);
    ASSERT_GT(view.ExportRva, 0u);
    mutate(image, view);
    int marker = 0;
    void* getFace = &marker;
    TLibInfo info;
    EXPECT_FALSE(LoadLibraryFromMemory(image.data(), image.size(), {{"dllGetFace", &getFace}}, info)) << name;
    EXPECT_TRUE(IsEmpty(info)) << name;
    EXPECT_EQ(getFace, &marker) << name;
    EXPECT_EQ(TestHooks::ModuleReferenceCount("kernel32.dll"), 0) << name;
  }
}

// ---- PE32 images written here: headers, a data section, relocations and imports ----

constexpr std::uint32_t Base32 = 0x10000000;
// The sections lie one page of 0x1000 apart, as SectionAlignment demands, and the last ends at the
// SizeOfImage of 0x4000.
constexpr std::uint32_t DataRva = 0x1000, RelocRva = 0x2000, ImportRva = 0x3000;

struct TPe32Image {
  std::vector<std::uint8_t> Bytes;
  // The PE signature is at 0x40; 4 bytes for it and 20 for the file header give 0x58.
  std::size_t OptionalHeader = 0x58;
  // 224 is the size of a PE32 optional header: 96 bytes of fields and 16 directories of 8 bytes
  // each.
  std::size_t SectionTable = 0x58 + 224;
};

// .data holds two absolute addresses and the import tables; .reloc fixes the first and pads
// over the second; .idata names one library in three spellings.
TPe32Image MakePe32() {
  TPe32Image pe;
  std::vector<std::uint8_t>& b = pe.Bytes;
  // 0x200 bytes of headers and three sections of 0x200. The zero fill matters: it supplies the
  // NULs after names, the ends of the import tables and an entry point of 0, which means none.
  b.assign(0x200 + 3 * 0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 60, 0x40);
  std::memcpy(&b[0x40], "PE\0\0", 4);
  Put16(b, 0x44, 0x014C);   // Machine
  Put16(b, 0x46, 3);        // NumberOfSections
  Put16(b, 0x54, 224);      // SizeOfOptionalHeader
  Put16(b, 0x56, 0x2102);   // DLL, 32-bit, executable
  const std::size_t o = pe.OptionalHeader;
  Put16(b, o, 0x10B);
  Put32(b, o + 28, Base32);
  Put32(b, o + 32, 0x1000);  // SectionAlignment
  Put32(b, o + 36, 0x200);   // FileAlignment
  Put32(b, o + 56, 0x4000);  // SizeOfImage
  Put32(b, o + 60, 0x200);   // SizeOfHeaders
  Put32(b, o + 92, 16);
  // Directory 1 is the import table: 80 bytes are three descriptors of 20 and the empty one that
  // ends the list.
  Put32(b, o + 96 + 8 * 1, ImportRva);
  Put32(b, o + 96 + 8 * 1 + 4, 80);
  // Directory 5 is the relocation table: 24 bytes are two blocks of 12.
  Put32(b, o + 96 + 8 * 5, RelocRva);
  Put32(b, o + 96 + 8 * 5 + 4, 24);
  const std::uint32_t rvas[3] = {DataRva, RelocRva, ImportRva};
  // .data and .idata are readable and writable; .reloc is readable only and marked as discardable.
  const std::uint32_t chars[3] = {0xC0000040, 0x42000040, 0xC0000040};
  for (int i = 0; i < 3; ++i) {
    const std::size_t s = pe.SectionTable + 40 * i;
    Put32(b, s + 8, 0x200);
    Put32(b, s + 12, rvas[i]);
    Put32(b, s + 16, 0x200);
    // Section i starts in the file at 0x200, 0x400 or 0x600, the three offsets used from here on
    // to write its contents.
    Put32(b, s + 20, 0x200 + 0x200 * i);
    Put32(b, s + 36, chars[i]);
  }
  const std::size_t data = 0x200, reloc = 0x400, imp = 0x600;
  Put32(b, data + 0, Base32 + 0x100);
  Put32(b, data + 4, Base32 + 0x200);
  // Block 1: a HIGHLOW at +0 and a padding entry. Block 2: only padding entries over +4.
  Put32(b, reloc + 0, DataRva);
  // A block's size includes its own header: 8 bytes and two entries of 2 bytes make 12.
  Put32(b, reloc + 4, 12);
  // The upper four bits are the type and the lower twelve the offset in the page, so 0x3000 is
  // type 3 (HIGHLOW) at offset 0.
  Put16(b, reloc + 8, 0x3000);
  Put16(b, reloc + 10, 0x0000);
  Put32(b, reloc + 12, DataRva);
  Put32(b, reloc + 16, 12);
  // Type 0 at offset 4: it names the second address but must leave it unchanged.
  Put16(b, reloc + 20, 0x0004);
  Put16(b, reloc + 22, 0x0004);
  // Three descriptors and the terminator; each has its lookup table (by name, by ordinal 27)
  // and its address table in .idata.
  const char* spellings[3] = {"qmfake.dll", "QMFAKE.DLL", "QmFake.Dll"};
  for (int i = 0; i < 3; ++i) {
    // Each descriptor gets 0x20 bytes per table, room for two entries and a zero that ends them.
    // For i = 2 the lookup table is at 0x3140, the address table at 0x31C0 and the name at 0x3070.
    // The address tables stay zero here, so what a test finds in them was put there by the loader.
    const std::uint32_t lookup = ImportRva + 0x100 + 0x20 * i, iat = ImportRva + 0x180 + 0x20 * i;
    const std::uint32_t name = ImportRva + 0x50 + 0x10 * i;
    Put32(b, imp + 20 * i + 0, lookup);
    Put32(b, imp + 20 * i + 12, name);
    Put32(b, imp + 20 * i + 16, iat);
    std::memcpy(&b[imp + (name - ImportRva)], spellings[i], std::strlen(spellings[i]));
    Put32(b, imp + (lookup - ImportRva), ImportRva + 0x80);  // hint/name
    // The top bit marks an import by ordinal; the low bits hold the number 27.
    Put32(b, imp + (lookup - ImportRva) + 4, 0x80000000u | 27);
  }
  // The entry at 0x80 begins with a 2-byte hint, left at 0, so the name starts at 0x82.
  std::memcpy(&b[imp + 0x82], "FakeOne", 7);
  return pe;
}

class Pe32Images : public ::testing::Test {
 protected:
  void SetUp() override {
    // These addresses are never called. They only have to fit the 32-bit slots of a PE32 address
    // table and be easy to recognise there.
    RegisterBuiltinModule("qmfake.dll", {{"FakeOne", 1, reinterpret_cast<void*>(0x1111)},
                                         {"", 27, reinterpret_cast<void*>(0x2727)}});
  }
  void TearDown() override { UnregisterBuiltinModule("qmfake.dll"); }
};

TEST_F(Pe32Images, RelocatesAndResolvesImports) {
  const TPe32Image pe = MakePe32();
  TLibInfo first, second;
  ASSERT_TRUE(LoadLibraryFromMemory(pe.Bytes.data(), pe.Bytes.size(), {}, first));
  // Loaded twice at once, the second cannot have the preferred base.
  ASSERT_TRUE(LoadLibraryFromMemory(pe.Bytes.data(), pe.Bytes.size(), {}, second));
  // Holds only while the preferred address is free in the test process when the first image is
  // loaded.
  EXPECT_EQ(first.ImageBase, reinterpret_cast<void*>(std::uintptr_t{Base32}));  // Delta 0
  EXPECT_NE(second.ImageBase, first.ImageBase);
  for (const TLibInfo* info : {&first, &second}) {
    const auto* base = static_cast<const std::uint8_t*>(info->ImageBase);
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    // PE32 stores addresses in 32 bits, so the image has to lie below 4 GB.
    ASSERT_LT(at, 0x100000000ull);
    // An image placed at 0x10010000 has a delta of 0x10000, and its first address becomes
    // 0x10010100. Below the preferred base the unsigned difference wraps, and the sums below wrap
    // back to the right value.
    const std::uint32_t delta = static_cast<std::uint32_t>(at) - Base32;
    EXPECT_EQ(Get32(base + DataRva), Base32 + 0x100 + delta);
    EXPECT_EQ(Get32(base + DataRva + 4), Base32 + 0x200);  // only padding entries cover it
    for (int i = 0; i < 3; ++i) {
      // Slot 0 of each address table was imported by name, slot 1 by ordinal.
      EXPECT_EQ(Get32(base + ImportRva + 0x180 + 0x20 * i), 0x1111u);
      EXPECT_EQ(Get32(base + ImportRva + 0x184 + 0x20 * i), 0x2727u);
    }
    // The three spellings count as one library, listed as the first descriptor spells it.
    EXPECT_EQ(info->LoadedLibraries, TStringArray{"qmfake.dll"});
    EXPECT_EQ(info->EntryPoint, nullptr);
  }
  // One reference for each loaded image, not one for each descriptor.
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmfake.dll"), 2);
  EXPECT_TRUE(FreeLibraryFromMemory(first));
  EXPECT_TRUE(FreeLibraryFromMemory(second));
  EXPECT_EQ(TestHooks::ModuleReferenceCount("qmfake.dll"), 0);
}

TEST_F(Pe32Images, MalformedImagesLoadNothing) {
  using TMutation = std::function<void(TPe32Image&)>;
  // The cases use the layout of MakePe32: o is the optional header, s0 the first section header
  // and s0 + 40 the header of .reloc. In the file, relocations start at 0x400 and imports at
  // 0x600.
  const std::size_t o = 0x58, s0 = 0x58 + 224;
  const std::pair<const char*, TMutation> cases[] = {
      {"empty", [](TPe32Image& p) { p.Bytes.clear(); }},
      {"DOS header cut short", [](TPe32Image& p) { p.Bytes.resize(63); }},
      {"headers cut short", [](TPe32Image& p) { p.Bytes.resize(0x100); }},
      {"last section past the buffer", [](TPe32Image& p) { p.Bytes.resize(0x7F0); }},
      {"no MZ", [](TPe32Image& p) { p.Bytes[0] = 'X'; }},
      {"no PE signature", [](TPe32Image& p) { p.Bytes[0x41] = 'X'; }},
      {"e_lfanew past the buffer", [](TPe32Image& p) { Put32(p.Bytes, 60, 0xFFFFFFF0u); }},
      {"other machine", [](TPe32Image& p) { Put16(p.Bytes, 0x44, 0x01C0); }},
      {"PE32+ magic on i386", [o](TPe32Image& p) { Put16(p.Bytes, o, 0x20B); }},
      {"section table past the headers", [](TPe32Image& p) { Put16(p.Bytes, 0x46, 0xFFFF); }},
      {"optional header too short", [](TPe32Image& p) { Put16(p.Bytes, 0x54, 64); }},
      {"huge SizeOfImage", [o](TPe32Image& p) { Put32(p.Bytes, o + 56, 0x7FFFF000u); }},
      {"section past SizeOfImage", [o](TPe32Image& p) { Put32(p.Bytes, o + 56, 0x3000); }},
      {"raw data past the buffer", [s0](TPe32Image& p) { Put32(p.Bytes, s0 + 40 + 20, 0x10000); }},
      {"section not page-aligned", [s0](TPe32Image& p) { Put32(p.Bytes, s0 + 12, 0x1010); }},
      {"sections overlap", [s0](TPe32Image& p) { Put32(p.Bytes, s0 + 40 + 12, DataRva); }},
      {"relocation directory past the image", [o](TPe32Image& p) { Put32(p.Bytes, o + 96 + 40 + 4, 0x10000); }},
      {"relocation block of size 0", [](TPe32Image& p) { Put32(p.Bytes, 0x404, 0); }},
      {"relocation block longer than the directory", [](TPe32Image& p) { Put32(p.Bytes, 0x404, 0x100); }},
      {"fix-up outside every section", [](TPe32Image& p) { Put32(p.Bytes, 0x400, 0x0000); }},
      {"unknown relocation type", [](TPe32Image& p) { Put16(p.Bytes, 0x408, 0x5000); }},
      {"library name outside the image", [](TPe32Image& p) { Put32(p.Bytes, 0x600 + 12, 0x00FFFFFF); }},
      {"library name without its NUL", [](TPe32Image& p) {
         // The name now starts 8 bytes before the end of the section's 0x200 bytes, and all 8 are
         // overwritten, so the section ends before the name does.
         Put32(p.Bytes, 0x600 + 12, ImportRva + 0x1F8);
         std::memset(&p.Bytes[0x600 + 0x1F8], 'x', 8);
       }},
      {"unknown library", [](TPe32Image& p) { p.Bytes[0x600 + 0x50] = 'z'; }},
      {"unknown import", [](TPe32Image& p) { p.Bytes[0x600 + 0x82] = 'X'; }},
      {"address table in the headers", [](TPe32Image& p) { Put32(p.Bytes, 0x600 + 16, 0x100); }},
      {"an entry that cannot run here", [o](TPe32Image& p) { Put32(p.Bytes, o + 16, DataRva); }},
  };
  for (const auto& [name, mutate] : cases) {
    // Every case breaks a fresh image in one respect only, so a refusal can be traced to that
    // change.
    TPe32Image pe = MakePe32();
    mutate(pe);
    // The bytes end at a barrier page, so a loader that reads too far while checking a broken
    // field crashes instead of passing by luck.
    const TGuardedBuffer buffer(pe.Bytes);
    TLibInfo info;
    EXPECT_FALSE(LoadLibraryFromMemory(buffer.Data(), buffer.Size(), {}, info)) << name;
    EXPECT_TRUE(IsEmpty(info)) << name;
    EXPECT_EQ(TestHooks::ModuleReferenceCount("qmfake.dll"), 0) << name;
  }
}

TEST(DllLoaderSteps, ProtectionThunksForwardersOrdinals) {
  // The top three bits decide: 0x80000000 is write, 0x40000000 read and 0x20000000 execute, so
  // 0x60000000 gives PAGE_EXECUTE_READ. Write without read becomes a write-copy protection.
  // 0x04000000 adds PAGE_NOCACHE, and the 0x40 in the last case changes nothing.
  const std::pair<DWORD, DWORD> protections[] = {
      {0xE0000000, PAGE_EXECUTE_READWRITE}, {0x60000000, PAGE_EXECUTE_READ}, {0xA0000000, PAGE_EXECUTE_WRITECOPY},
      {0x20000000, PAGE_EXECUTE},           {0xC0000000, PAGE_READWRITE},    {0x40000000, PAGE_READONLY},
      {0x80000000, PAGE_WRITECOPY},         {0x00000000, PAGE_NOACCESS},     {0x44000040, PAGE_READONLY | PAGE_NOCACHE},
  };
  for (const auto& [characteristics, protection] : protections)
    EXPECT_EQ(SectionProtection(characteristics), protection) << std::hex << characteristics;

  // 0x8000001B is the PE32 flag in bit 31 together with ordinal 27.
  EXPECT_TRUE(IsOrdinalThunk(0x8000001Bu, false));
  EXPECT_FALSE(IsOrdinalThunk(0x8000001Bu, true));  // PE32+ keeps the flag in bit 63
  EXPECT_TRUE(IsOrdinalThunk(0x800000000000001Bull, true));
  EXPECT_FALSE(IsOrdinalThunk(0x00003000u, false));

  EXPECT_FALSE(IsForwarder(0x2000, 0x2000, 0x100));  // the directory's start is not inside
  EXPECT_TRUE(IsForwarder(0x2001, 0x2000, 0x100));
  // The end is exclusive: 0x2000 + 0x100 is the first address after the directory.
  EXPECT_FALSE(IsForwarder(0x2100, 0x2000, 0x100));

  EXPECT_EQ(StrToOrdinal("27"), 27);
  EXPECT_EQ(StrToOrdinal("65535"), 65535);
  // The whole text must be digits with a value up to 65535, the range of a 16-bit ordinal.
  // Anything else gives 0, which therefore stands for "no ordinal".
  for (const char* bad : {"", "x7", "27 ", "-1", "65536", "999999"}) EXPECT_EQ(StrToOrdinal(bad), 0) << bad;
}

}  // namespace
