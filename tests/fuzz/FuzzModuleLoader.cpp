// The in-memory module loader on module bytes, asked for the language module's two exports.
// The module's entry point is never run (its address is cleared first), and of the libraries
// it may import only the built-in kernel32 answers. A refused module leaves nothing mapped and
// nothing bound; a loaded one binds into its image or kernel32 (nil for a forwarder that does not
// resolve) and frees to nothing. A replayed input named "refused-..." must be refused.
#include "fuzz/FuzzKit.h"

#include "platform/Memory.h"
#include "platform/Modules.h"
#include "source/DllLoader.h"

// Linked with --wrap=dlopen: a name the module gives never reaches the system's libraries.
extern "C" void* __wrap_dlopen(const char*, int) { return nullptr; }

namespace {

std::uint32_t Get32(const fuzz::TBytes& B, std::uint64_t At) {
  std::uint32_t v = 0;
  if (At + 4 <= B.size()) std::memcpy(&v, B.data() + At, 4);
  return v;
}

// Where the optional header of the image would be, from the DOS header's pointer.
std::uint64_t OptionalHeader(const fuzz::TBytes& B) { return std::uint64_t{Get32(B, 60)} + 24; }

int Marker;

}  // namespace

FUZZ_MAX_INPUT(1 << 20);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size > FuzzMaxInput()) return 0;
  fuzz::TBytes image(Data, Data + Size);
  // An entry point of 0 means the module has none.
  if (Size >= 64 && OptionalHeader(image) + 20 <= Size) std::memset(image.data() + OptionalHeader(image) + 16, 0, 4);

  void* init = &Marker;
  void* get = &Marker;
  const TImportItemArr items{{"dllInitFace", &init}, {"dllGetFace", &get}};
  const std::size_t reserved = TestHooks::ReservationCount();
  TLibInfo info;
  const bool loaded = LoadLibraryFromMemory(image.data(), image.size(), items, info);
  if (fuzz::Expects("refused-")) FUZZ_CHECK(!loaded);
  if (!loaded) {
    FUZZ_CHECK(!info.ImageBase && !info.EntryPoint && info.LoadedLibraries.empty());
    FUZZ_CHECK(init == &Marker && get == &Marker);
  } else {
    FUZZ_CHECK(info.ImageBase && !info.EntryPoint);
    const auto* base = static_cast<const std::uint8_t*>(info.ImageBase);
    const std::uint32_t imageSize = Get32(image, OptionalHeader(image) + 56);
    const HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    for (void* bound : {init, get}) {
      const auto* p = static_cast<const std::uint8_t*>(bound);
      FUZZ_CHECK(bound == &Marker || !bound || (p >= base && p < base + imageSize) ||
                 (kernel32 && bound == GetProcAddress(kernel32, "GetOEMCP")));
    }
    FUZZ_CHECK(FreeLibraryFromMemory(info));
  }
  FUZZ_CHECK(TestHooks::ReservationCount() == reserved);
  FUZZ_CHECK(TestHooks::ModuleReferenceCount("kernel32.dll") == 0);
  return 0;
}
