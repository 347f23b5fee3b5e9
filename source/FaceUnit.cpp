// The language texts: the embedded module is decompressed, mapped from memory and asked for them.
#include "source/FaceUnit.h"

#include <memory>

#include "platform/Classes.h"
#include "source/DllLoader.h"
#include "source/SEShare.h"
#include "source/ZLB.h"
#include "texts/FaceData.h"

const char* const* LanguageRecord = nullptr;
const char* LanguageFont = nullptr;

namespace {

using TInitFace = void(WINAPI*)(const char* ProgramPath);
using TGetFace = void(WINAPI*)(const char* const** Table, const char** Font);

std::unique_ptr<TMemoryStream> FaceImage;
TLibInfo FaceLibInfo;
TImportItemArr FaceImports;
TInitFace InitFaceProc = nullptr;
TGetFace GetFaceProc = nullptr;
// A module that a test gives in place of the program's own; null for the program's own.
const std::uint8_t* ModuleData = nullptr;
std::int32_t ModuleSize = 0;

bool Fail(std::string* Error, const std::string& Reason) {
  if (Error) *Error = Reason;
  FaceUnitFinalize();
  return false;
}

bool LoadFaceDll(std::string* Error) {
  InitFaceProc = nullptr;
  GetFaceProc = nullptr;
  FaceImports = {{"dllInitFace", reinterpret_cast<void**>(&InitFaceProc)},
                 {"dllGetFace", reinterpret_cast<void**>(&GetFaceProc)}};
  if (!LoadLibraryFromMemory(FaceImage->Memory(), static_cast<std::size_t>(FaceImage->Size()), FaceImports,
                             FaceLibInfo))
    return Fail(Error, "the language module cannot be mapped");
  if (!InitFaceProc || !GetFaceProc) return Fail(Error, "the language module lacks dllInitFace or dllGetFace");
  const std::string program = ProgramFileName();
  InitFaceProc(program.c_str());
  const char* const* table = nullptr;
  const char* font = nullptr;
  GetFaceProc(&table, &font);
  if (!table || !font) return Fail(Error, "the language module gave no texts");
  LanguageRecord = table;
  LanguageFont = font;
  return true;
}

}  // namespace

bool FaceUnitInitialize(std::string* Error) {
  FaceUnitFinalize();  // a second start-up follows the locale afresh
  FaceImage = std::make_unique<TMemoryStream>();
  try {
    TZLB zlb(nullptr);
    if (ModuleData)
      zlb.DecompressBuffer(ModuleData, ModuleSize, 0);
    else
      zlb.DecompressBuffer(FaceDllData, FaceDllSize, 0);
    TMemoryStream& out = zlb.OutStream();
    out.SetPosition(0);
    try {
      FaceImage->CopyFrom(out, 0);
    } catch (const Exception&) {
      // An incomplete copy is caught here; the mapping below refuses what is left.
    }
  } catch (const Exception& E) {
    return Fail(Error, "the language module cannot be decompressed: " + E.Message);
  }
  return LoadFaceDll(Error);
}

void FaceUnitFinalize() {
  LanguageRecord = nullptr;
  LanguageFont = nullptr;
  FreeLibraryFromMemory(FaceLibInfo);
  FaceLibInfo = TLibInfo{};
  FaceImage.reset();
  FaceImports.clear();
  InitFaceProc = nullptr;
  GetFaceProc = nullptr;
}

void TestHooks::SetFaceModuleData(const std::uint8_t* Data, std::int32_t Size) {
  ModuleData = Data;
  ModuleSize = Data ? Size : 0;
}
