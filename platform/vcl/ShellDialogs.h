// The shell's folder browser on Qt: a directory dialog that drives the browser's callback.
#pragma once

#include "platform/Application.h"

// Answers a TModalKind::BrowseFolder request: the conversation hears of the opening and of every
// selection change, and OK is refused for a selection the conversation does not allow.
TModalAnswer QtBrowseFolder(const TModalRequest& Request);
