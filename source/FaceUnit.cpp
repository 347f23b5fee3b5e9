// Placeholder until the language module is built: no texts.
#include "source/FaceUnit.h"

const char* const* LanguageRecord = nullptr;
const char* LanguageFont = nullptr;

bool FaceUnitInitialize(std::string* Error) {
  if (Error) *Error = "the language module is not built";
  return false;
}

void FaceUnitFinalize() {}
