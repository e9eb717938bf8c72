// tvcore: every public header of the library.
#pragma once

#include "afx/afx.h"
#include "tvbase/tvbase.h"
#include "tvwidgets/tvwidgets.h"

#include "module/TvModule.h"
#include "module/StringTable.h"
#include "datamodel/TvLongArray.h"
#include "datamodel/TvSequence.h"
#include "vector/TvIDIndex.h"
#include "vector/TvGridIndex.h"
#include "vector/TvDBRTree.h"
