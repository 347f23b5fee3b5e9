// The recovery run.
#include "app/Briskou.h"

void TForm1::Button12Click(TObject*) {}
