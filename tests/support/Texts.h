// Real language texts for tests: choose a locale and run the language start-up again.
#pragma once

// Sets LANG to Lang (clearing LC_ALL and LC_MESSAGES) and reloads the texts; false, with a test
// failure, when the start-up fails. Safe to call any number of times.
bool UseLanguage(const char* Lang);
