// The branding data file beside the program: the title prefix, a status text and a link.
#pragma once

#include <string>

extern std::string BrandTitle;
extern std::string BrandStatus;
extern std::string BrandLink;

// Reads the file; false (and the three texts left empty) when it is missing, unreadable, not one
// complete zlib stream, or its 36th string has fewer than four lines. Shows nothing itself.
bool LoadBrandFile(const std::string& FileName);
