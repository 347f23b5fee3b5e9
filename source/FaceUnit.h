// The language texts: the table and font of the chosen language, mapped from the embedded module.
#pragma once

#include <string>

constexpr int LanguageTextCount = 85;

// Point into the mapped language module; null until the start-up has run.
extern const char* const* LanguageRecord;
extern const char* LanguageFont;

// The unit's start-up and finalization (run before any window exists and after the last is gone).
// The start-up returns false, with a reason, when the module cannot be decompressed, mapped or bound.
bool FaceUnitInitialize(std::string* Error = nullptr);
void FaceUnitFinalize();

// Text N of the chosen language; empty before the start-up.
inline std::string LangText(int N) {
  return LanguageRecord && N >= 0 && N < LanguageTextCount && LanguageRecord[N] ? LanguageRecord[N] : "";
}
