// The base library: value types, XML, toolkit, codecs, error object and log.
#pragma once

#include "afx/afx.h"
#include "tvbase/TvBaseStrings.h"
#include "tvbase/TvErrorMsg.h"
#include "tvbase/TvLogManage.h"
#include "tvbase/Point2D.h"
#include "tvbase/Point2Ds.h"
#include "tvbase/Rect2D.h"
#include "tvbase/DWRect.h"
#include "tvbase/Markup.h"
#include "tvbase/TvLocale.h"
#include "tvbase/TvToolkit.h"
#include "tvbase/TvXmlToolkit.h"
