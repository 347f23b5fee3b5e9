#include "support/Texts.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "source/FaceUnit.h"

bool UseLanguage(const char* Lang) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", Lang, 1);
  std::string error;
  if (FaceUnitInitialize(&error)) return true;
  ADD_FAILURE() << "language start-up failed for " << Lang << ": " << error;
  return false;
}
