// tvcore: every public header of the library.
#pragma once

#include "afx/afx.h"
#include "tvbase/tvbase.h"
#include "tvproj/tvproj.h"
#include "tvgeom/tvgeom.h"
#include "tvimgio/tvimgio.h"
#include "tvwidgets/tvwidgets.h"

#include "module/TvModule.h"
#include "module/StringTable.h"
#include "datamodel/TvFieldInfo.h"
#include "datamodel/TvEventProperty.h"
#include "datamodel/TvDataSourceConnection.h"
#include "datamodel/TvDataSourceStorage.h"
#include "datamodel/TvQueryDef.h"
