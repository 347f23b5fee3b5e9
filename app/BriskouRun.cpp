// The recovery run.
#include "app/Briskou.h"
#include "engine/RecoveryRun.h"

void TForm1::Button12Click(TObject*) { RunRecovery(*this); }
