// The language texts: the table and font of the chosen language, mapped from the embedded module.
#pragma once

#include <cstdint>
#include <string>

constexpr int LanguageTextCount = 85;

// Point into the mapped language module; null until the start-up has run.
extern const char* const* LanguageRecord;
extern const char* LanguageFont;

// The unit's start-up and finalization (run before any window exists and after the last is gone).
// The start-up returns false, with a reason, when the module cannot be decompressed, mapped or bound.
bool FaceUnitInitialize(std::string* Error = nullptr);
void FaceUnitFinalize();

namespace TestHooks {
// Later start-ups decompress Data (Size bytes) in place of the program's own module; null puts
// the program's own back.
void SetFaceModuleData(const std::uint8_t* Data, std::int32_t Size);
}  // namespace TestHooks

// Text N of the chosen language; empty before the start-up.
inline std::string LangText(int N) {
  return LanguageRecord && N >= 0 && N < LanguageTextCount && LanguageRecord[N] ? LanguageRecord[N] : "";
}
