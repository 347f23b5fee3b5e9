// The two flags through which the progress dialogs' buttons reach a running operation.
#pragma once

#include <cstdint>

enum TRunState : std::uint8_t { rsRun = 0, rsPause = 1, rsStop = 2 };

// The carving passes: Form2's Pause and Stop, SaveStreamToFile's Abort.
extern TRunState RunState;
// A scan or a backup: 0 while it runs (Form3 then refuses to close), 1 after Cancel or its end.
extern std::uint8_t CancelFlag;
