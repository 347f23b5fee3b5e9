/*
 * Both flags start at zero, meaning running and not cancelled.
 */
#include "engine/RunFlags.h"

TRunState RunState = rsRun;
std::uint8_t CancelFlag = 0;
