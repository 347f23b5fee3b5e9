// Helpers the source tools of the main window share.
#pragma once

#include <cstdint>
#include <string>

// Text read as a signed 64-bit decimal number; Default when it is not one.
std::int64_t TextToInt64(const std::string& Text, std::int64_t Default);

// The application's modal message box with an OK button and no icon.
void ShowErrorBox(int TextNumber);
