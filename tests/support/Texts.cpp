/*
 * Steers the language start-up through the environment, clearing LC_ALL and LC_MESSAGES first
 * because they outrank LANG in locale lookup.
 */
#include "support/Texts.h"
#include "source/FaceUnit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

bool UseLanguage(const char* Lang) {
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", Lang, 1);
  std::string error;
  if (FaceUnitInitialize(&error)) return true;
  ADD_FAILURE() << "language start-up failed for " << Lang << ": " << error;
  return false;
}
