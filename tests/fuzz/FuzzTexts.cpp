// The fuzz targets run without the language module: every text is empty.
#include "source/FaceUnit.h"

const char* const* LanguageRecord = nullptr;
const char* LanguageFont = nullptr;
