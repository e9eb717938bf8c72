// Progress dialogs.
#pragma once

#include "tvwidgets/TvProgressObserver.h"
#include "tvwidgets/TvDlgProgress.h"
