#include "app/BrandFile.h"

std::string BrandTitle;
std::string BrandStatus;
std::string BrandLink;

bool LoadBrandFile(const std::string&) { return false; }
